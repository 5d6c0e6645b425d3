// Where the source tree and the build folder are, for tests that read fixture
// files or start built programs. Only one generated object holds the actual
// paths (CAM_SOURCE_DIR and CAM_BINARY_DIR expand to these calls), so no other
// test object depends on where the tree was checked out and the compiler
// cache serves a fresh clone in another folder.
#pragma once

const char* CamTestSourceDir();
const char* CamTestBinaryDir();
// A file of the build folder by its path relative to the folder.
const char* CamTestBuildFile(const char* relative);
