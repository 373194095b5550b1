// The configuration file's text: reading by section and key, and writing that changes only
// the key's own line.
#include "app/ini_file.h"

#include <gtest/gtest.h>

#include "app/test_files.h"
#include "platform/error.h"

namespace velmora::app {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

TEST(IniFile, ReadsBySectionAndKey) {
  struct Case {
    const char* text;
    const char* expected;  // Banco/Endereco, "default" when missing
  } cases[] = {
      {"[Banco]\nEndereco=SERVIDOR\n", "SERVIDOR"},
      {"[banco]\r\nendereco = servidor \r\n", "servidor"},  // names in any case, blanks
      {"[Banco]\nEndereco=\n", ""},                         // present and empty
      {"[Banco]\nEndereco=a=b;c\n", "a=b;c"},               // the rest of the line as is
      {"[Outro]\nEndereco=X\n[Banco]\nPorta=1\n", "default"},
      {"[Banco]\nPorta=1\n[Outro]\nEndereco=X\n", "default"},  // the key of another section
      {"Endereco=X\n[Banco]\n", "default"},                    // a key before any section
      {"[Banco]\n;Endereco=X\n#Endereco=Y\n", "default"},      // comments
      {"[Banco]\nEndereco=A\nEndereco=B\n", "A"},              // the first of two
      {"[Banco]\nEndereco=A", "A"},                            // no final line break
      {"\xEF\xBB\xBF[Banco]\r\nEndereco=B\r\n", "B"},          // a byte-order mark
      {"", "default"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    WriteFile(folder.File("a.ini"), c.text);
    IniFile ini(folder.File("a.ini"));
    EXPECT_EQ(ini.ReadString("Banco", "Endereco", "default"), c.expected) << c.text;
  }
  EXPECT_EQ(IniFile(folder.File("missing.ini")).ReadString("Banco", "Nome", "beleza"), "beleza");
}

TEST(IniFile, WritingChangesOnlyTheKeysLine) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "[Banco]\nEndereco=NOVO\n"},
      {"; notes\n[Banco]\nPorta=1\n\n[Outro]\nx=1\n",
       "; notes\n[Banco]\nPorta=1\nEndereco=NOVO\n\n[Outro]\nx=1\n"},
      {"[banco]\r\n ENDERECO = velho\r\nNome=n\r\n", "[banco]\nEndereco=NOVO\nNome=n\n"},
      {"[Outro]\nEndereco=fica\n", "[Outro]\nEndereco=fica\n\n[Banco]\nEndereco=NOVO\n"},
      // A byte-order mark stays, and the section after it is the one written.
      {"\xEF\xBB\xBF[Banco]\r\nEndereco=velho\r\n", "\xEF\xBB\xBF[Banco]\nEndereco=NOVO\n"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    WriteFile(folder.File("a.ini"), c.before);
    IniFile ini(folder.File("a.ini"));
    ini.WriteString("Banco", "Endereco", "NOVO");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(folder.File("a.ini")), c.after) << c.before;
  }
}

TEST(IniFile, AFileThatCannotBeWrittenRaises) {
  ScratchFolder folder;
  IniFile ini(folder.File("no-such-folder/a.ini"));
  ini.WriteString("Banco", "Porta", "8082");
  EXPECT_THROW(ini.UpdateFile(), velmora::Error);
}

}  // namespace
}  // namespace velmora::app
