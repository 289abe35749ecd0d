// The project's version, which every tool of this tree names in its --version text: the host
// tools through tools/Version.h, the UEFI shell tool, which has no C library, directly.
#pragma once

#define TOOLS_PROJECT_VERSION "1.0.0"
