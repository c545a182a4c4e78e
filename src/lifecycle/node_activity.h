// The node activity record: this node's 31-byte record in the file shared by all nodes, telling
// the other programs of the system what the caller is doing.
#pragma once

#include "host/node_file.h"

namespace karvel {

inline constexpr int os2TitleLength = 12;

// The window title of the last setOs2Title, NUL-terminated: the host reads it from here, since the
// interrupt cannot point at it (DI holds its length).
extern char os2Title[os2TitleLength + 1];

// 1 when the record was written, 0 when not; never reports or logs a failure.
int writeNodeActivity(const char* text);
int isOs2();
void setOs2Title(const char* text);

}  // namespace karvel
