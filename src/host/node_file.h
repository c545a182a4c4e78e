// The node activity file's format, read by the game and by every host: its name in the system
// folder and the size of one node's record.
#pragma once

namespace karvel {

inline constexpr const char* nodeActivityFileName = "TAVREN.ON";
inline constexpr int nodeRecordSize = 31;

}  // namespace karvel
