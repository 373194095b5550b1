// Which names each folder serves: the rules hold on the path a name resolves to, whatever
// the request's text looks like.
#include "pipeline/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmora::pipeline {
namespace {

namespace fs = std::filesystem;

class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() {
    base = fs::temp_directory_path() / ("velmora_files_" + std::to_string(getpid()));
    root = base / "program";
    fs::create_directories(root / "dir");
    fs::create_directories(root / ".git");
    fs::create_directories(root / "img.d");
    for (const char* name : {"ServidorVelmora",
                             "ServidorVelmora.ini",
                             "ServidorVelmora.log",
                             "ServidorVelmora.bak",
                             "app.apk",
                             "index.html",
                             "x.pem",
                             "x.key",
                             "x.crt",
                             "x.p12",
                             "x.pfx",
                             "shop.ini",
                             "service.log",
                             "service.log.1",
                             ".hidden.txt",
                             "README",
                             "logo.png",
                             "my.keyboard.png",
                             "dir/page.html",
                             ".git/config.txt",
                             "img.d/logo"}) {
      std::ofstream(root / name) << name;
    }
    std::ofstream(base / "outside.txt") << "outside";
    fs::create_symlink(base / "outside.txt", root / "fora.txt");
    fs::create_symlink(root / "logo.png", root / "atalho.png");
    fs::create_symlink(root / "ServidorVelmora.ini", root / "config.txt");
    fs::create_symlink(root / "README", root / "leia.txt");
    fs::create_symlink(root / "logo.png", root / "semponto");
    program = (root / "ServidorVelmora").string();
  }
  ~StaticFiles() override { fs::remove_all(base); }

  bool Served(const std::string& url) {
    return FindFileInside(root.string(), url, program).has_value();
  }

  fs::path base, root;
  std::string program;
};

TEST_F(StaticFiles, NamesServedAndRefused) {
  struct Case {
    const char* url;
    bool served;
  } cases[] = {
      // What the folders are for.
      {"/app.apk", true},
      {"/index.html", true},
      {"/logo.png", true},
      {"/dir/page.html", true},
      {"\\dir\\page.html", true},
      {"/dir/../logo.png", true},
      {"/./logo.png", true},
      {"/img.d/logo", true},       // the dot stands in a folder of the resolved path
      {"/my.keyboard.png", true},  // "key" is no extension of it
      {"/atalho.png", true},       // a link that stays inside, to a file that may be served
      // The program and its namesakes, however the name is written.
      {"/ServidorVelmora", false},
      {"/./ServidorVelmora", false},
      {"//ServidorVelmora", false},
      {"/dir/../ServidorVelmora", false},
      {"/ServidorVelmora.ini", false},
      {"/SERVIDORVELMORA.INI", false},
      {"/dir/../ServidorVelmora.ini", false},
      {"/dir/..\\ServidorVelmora.ini", false},
      {"/dir/./../ServidorVelmora.ini", false},
      {"/ServidorVelmora.bak", false},
      {"/ServidorVelmora.log", false},
      // Configuration, logs, keys and certificates by their extension.
      {"/shop.ini", false},
      {"/service.log", false},
      {"/service.log.1", false},
      {"/x.pem", false},
      {"/x.key", false},
      {"/X.KEY", false},
      {"/x.crt", false},
      {"/x.p12", false},
      {"/x.pfx", false},
      // Hidden files and anything in a hidden folder.
      {"/.hidden.txt", false},
      {"/.git/config.txt", false},
      {"/dir/../.git/config.txt", false},
      // Links: out of the folder, or to a file that is refused by its own name.
      {"/fora.txt", false},
      {"/config.txt", false},
      {"/leia.txt", false},  // resolves to a name without a dot
      {"/semponto", false},  // named without one
      // Climbs and names that name nothing.
      {"/../outside.txt", false},
      {"/dir/../../outside.txt", false},
      {"/", false},
      {"/dir/..", false},
      {"/README", false},
      {"/nada.txt", false},
      {"/dir", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Served(c.url), c.served) << c.url;
}

TEST_F(StaticFiles, ServedFileIsTheResolvedPathAndTheRequestsName) {
  std::optional<ServedFile> file = FindFileInside(root.string(), "/atalho.png", program);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, fs::canonical(root / "logo.png").string());
  EXPECT_EQ(file->name, "atalho.png");  // the content type comes from the name asked for
  file = FindFileInside(root.string(), "//dir\\page.html", program);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "dir/page.html");
}

TEST_F(StaticFiles, ProgramOfAnotherNameAndExtension) {
  // The program's own name decides: here the namesakes of "ServidorVelmora" are files
  // like any other, and those of "loja.exe" are refused with and without ".exe".
  program = (root / "loja.exe").string();
  std::ofstream(root / "loja.exe") << "mz";
  std::ofstream(root / "loja.html") << "x";
  EXPECT_FALSE(Served("/loja.exe"));
  EXPECT_FALSE(Served("/LOJA.EXE"));
  EXPECT_FALSE(Served("/loja.html"));
  EXPECT_TRUE(Served("/ServidorVelmora.bak"));
}

TEST_F(StaticFiles, TheProgramItselfUnderAnotherName) {
  // A hard link to the program has a name and a path of its own: only the file's identity
  // tells that it is the program.
  fs::create_hard_link(root / "ServidorVelmora", root / "copia.bin");
  EXPECT_FALSE(Served("/copia.bin"));
  fs::create_symlink(root / "ServidorVelmora", root / "atalho.bin");
  EXPECT_FALSE(Served("/atalho.bin"));
}

TEST_F(StaticFiles, TooManyComponentsOrTooLongIsAbsent) {
  std::string deep;
  for (size_t i = 0; i < kMaxFileComponents; ++i) deep += "/dir/..";
  EXPECT_TRUE(Served(deep + "/logo.png"));  // every ".." undoes its "dir"
  std::string tooDeep;
  for (size_t i = 0; i < kMaxFileComponents; ++i) tooDeep += "/d";
  fs::path folder = root;
  for (size_t i = 0; i + 1 < kMaxFileComponents; ++i) folder /= "d";
  fs::create_directories(folder);
  std::ofstream(folder / "f.txt") << "deep";
  std::string justDeepEnough = tooDeep.substr(2) + "/f.txt";  // kMaxFileComponents in all
  EXPECT_TRUE(Served(justDeepEnough));
  EXPECT_FALSE(Served(tooDeep + "/f.txt"));
  EXPECT_FALSE(Served("/" + std::string(5000, 'a') + ".txt"));
}

}  // namespace
}  // namespace velmora::pipeline
