// Files the pipeline serves from disk: plain files under the web root (without
// credentials) and files in the program's folder (after authentication). A name is
// resolved inside its root (climbs, "." and symbolic links resolved), and every rule below
// is checked on the path it resolves to as well as on the path the request names; a file
// that breaks one is treated as absent.
//
// Thread-safety: stateless; called concurrently from the worker threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::pipeline {

struct ServedFile {
  std::string path;      // the file's resolved path on disk
  std::string name;      // the name as the request formed it (for the MIME type)
  bool refused = false;  // present, but never to be served (LookUpFile only)
};

// Path components a served name may have; a longer one is absent without a look at the disk.
inline constexpr size_t kMaxFileComponents = 64;

// The file that `relative` (a request path, "/" or "\" separated) names inside `root`.
// It must be a regular file strictly inside the root once resolved, its path inside the
// root must hold a "." both as named ("." and ".." resolved) and as resolved (links too),
// and it is never:
// - the program at `programPath`, or a file named like it (its name, or its name and an
//   extension, in any letter case: "ServidorVelmora", "SERVIDORVELMORA.INI");
// - configuration, a log, a key or a certificate: a name one of whose extensions (the
//   parts after its first ".") is ini, log, pem, key, crt, p12 or pfx, in any letter case
//   ("x.INI", "x.log.1", "x.pem.bak");
// - hidden: a component that starts with "." (a hidden file, or anything in a hidden folder).
std::optional<ServedFile> FindFileInside(const std::string& root, std::string_view relative,
                                         const std::string& programPath);
// The same, but a present file that a rule refuses comes back marked `refused` (the
// system-folder check answers a present file 404 whether or not it could be served).
std::optional<ServedFile> LookUpFile(const std::string& root, std::string_view relative,
                                     const std::string& programPath);

}  // namespace velmora::pipeline
