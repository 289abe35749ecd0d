// The version every tool of this tree prints for --version: the project's version, and the
// commit the tool was built from when the build knows it (the CMake build writes `git describe`
// into ToolsGitDescribe.h at every build, tools/GitDescribe.cmake; make's own build of fvpack
// and a build outside a checkout name none).
//
//   smbios-sim (SmbiosIdentityDxe tools) 1.0.0 (git b6d6bd2-dirty)
#pragma once

#include <cstdio>

#include "tools/ProjectVersion.h"

#if __has_include("ToolsGitDescribe.h")
#include "ToolsGitDescribe.h"
#endif

#ifdef TOOLS_GIT_DESCRIBE
#define TOOLS_VERSION_TEXT TOOLS_PROJECT_VERSION " (git " TOOLS_GIT_DESCRIBE ")"
#else
#define TOOLS_VERSION_TEXT TOOLS_PROJECT_VERSION
#endif

// Prints the version line of Program on standard output.
inline int PrintToolVersion(const char *Program) {
  std::printf("%s (SmbiosIdentityDxe tools) %s\n", Program, TOOLS_VERSION_TEXT);
  return 0;
}
