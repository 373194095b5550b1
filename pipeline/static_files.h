// Files the pipeline serves from disk: plain files under the web root (without
// credentials) and files in the program's folder (after authentication). Every name is
// checked to stay inside its root once normalised, symbolic links resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::pipeline {

struct ServedFile {
  std::string path;  // the file's path on disk
  std::string name;  // the name as the request formed it (for the MIME type)
};

// The file that `relative` (a request path, "/" separated, query already cut) names
// inside `root`, when it holds a "." and is a regular file inside the root.
std::optional<ServedFile> FindFileInside(const std::string& root, std::string_view relative);
// The whole file; raises velmora::Error when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace velmora::pipeline
