// The node activity record: this node's 31-byte record in the file shared by all nodes, telling
// the other programs of the system what the caller is doing.
#pragma once

namespace karvel {

inline constexpr const char* nodeActivityFileName = "TAVREN.ON";
inline constexpr int nodeRecordSize = 31;

// 1 when the record was written, 0 when not; never reports or logs a failure.
int writeNodeActivity(const char* text);
int isOs2();
void setOs2Title(const char* text);

}  // namespace karvel
