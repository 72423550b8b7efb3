// The names a host directory holds, for listings that show more than the 8.3 names the
// file-control-block services see.
#pragma once

#include <string>
#include <vector>

/// The names of the entries of `dir` ("." and ".." left out), in byte order; false
/// when the directory cannot be read.
bool directoryNames(const std::string& dir, std::vector<std::string>* names);
