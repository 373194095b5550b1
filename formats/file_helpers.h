// File name helpers of the request pipeline: MIME types by name, the existence test for
// served files, the system-folder refusal and the script tag test.
#pragma once

#include <string>
#include <string_view>

namespace velmora::formats {

// The first listed type whose extension text occurs anywhere in the upper-cased name
// (so "data.json" is application/javascript); otherwise the extension table.
std::string GetMIMEType(std::string_view fileName);
// False without a "."; otherwise whether `fileName` or `base` + `fileName` exists.
bool DWFileExists(std::string_view fileName, std::string_view base);
// True for names inside the operating system's own folders.
bool SystemProtectFiles(std::string_view fileName);
bool Scripttags(std::string_view text);

}  // namespace velmora::formats
