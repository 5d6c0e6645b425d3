// Users, roles and rights: right sets, the register's operations and
// codes, the digest check, and the XML export checked with xmllint and read
// back, in memory and as a private device file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "middleware/http/http_digest.h"
#include "middleware/web/web_session.h"
#include "middleware/web/web_user.h"
#include "middleware/xml/qmw_xml.h"
#include "support/board_fixture.h"
#include "web_test_util.h"

namespace {

// Copies the names and then frees the array, so the caller's pointer is dangling afterwards. A
// null array with a count of 0 gives an empty vector.
std::vector<std::string> Take(char** names, u32 count) {
  std::vector<std::string> out;
  for (u32 i = 0; i < count; ++i) out.emplace_back(names[i]);
  QMW_WEB_SessionFreeIDs(names, count);
  return out;
}

std::vector<std::string> RolesOf(const char* user) {
  char** names = nullptr;
  u32 count = 0;
  // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(0u, QMW_WEB_UserGetRoles(user, &names, &count));
  return Take(names, count);
}

std::vector<u32> RightsOf(const char* role) {
  QMW_WEB_S_RIGHT_SET set;
  EXPECT_EQ(0u, QMW_WEB_RoleGetRights(role, &set));
  std::vector<u32> out;
  // Every possible right is probed in turn, so the result is in ascending order however the rights
  // were added.
  for (u32 r = 0; r < QMW_WEB_RIGHT_MAX; ++r) {
    if (QMW_WEB_RightSetTest(r, &set)) out.push_back(r);
  }
  return out;
}

class WebUserTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A second init is refused, so this holds only if the test before it shut the register down.
    ASSERT_EQ(0u, QMW_WEB_UserModuleInit());
  }
  void TearDown() override {
    // The register is closed before the board fixture beneath it, the reverse of SetUp.
    QMW_WEB_UserModuleExit();
    BoardTest::TearDown();
  }

  // The app's start-up set: five roles with their rights, users linked.
  void FillLikeTheApp() {
    // 1023 is the highest right a set can hold, so the API role also covers the upper bound on its
    // way through save and load.
    const std::vector<std::pair<const char*, std::vector<u32>>> roles = {
        {"ADMINISTRATOR", {0, 1, 2, 3}}, {"APPOPERATOR", {0, 1, 2}}, {"ANONYMOUS", {2}},
        {"SUPERADMIN", {0, 2, 3, 4, 5}}, {"API", {0, 2, 5, 1023}}};
    for (const auto& r : roles) {
      ASSERT_EQ(0u, QMW_WEB_RoleAdd(r.first));
      QMW_WEB_S_RIGHT_SET set;
      // The set is a plain local with no initial value, so it must be cleared before rights are
      // added.
      QMW_WEB_RightSetClear(&set);
      for (u32 right : r.second) ASSERT_EQ(0u, QMW_WEB_RightSetAdd(right, &set));
      ASSERT_EQ(0u, QMW_WEB_RoleSetRights(r.first, set));
    }
    ASSERT_EQ(0u, QMW_WEB_UserAdd("administrator", ""));
    // This password holds all five characters that XML has predefined entities for, so a save and
    // load proves the escaping.
    ASSERT_EQ(0u, QMW_WEB_UserAdd("admin", "p<&>\"'w"));
    ASSERT_EQ(0u, QMW_WEB_UserAdd("ANONY", ""));
    // Links need both the user and the role to exist already. Their order matters too: later tests
    // expect APPOPERATOR before API for admin.
    ASSERT_EQ(0u, QMW_WEB_UserAddRole("administrator", "ADMINISTRATOR"));
    ASSERT_EQ(0u, QMW_WEB_UserAddRole("admin", "APPOPERATOR"));
    ASSERT_EQ(0u, QMW_WEB_UserAddRole("admin", "API"));
    ASSERT_EQ(0u, QMW_WEB_UserAddRole("ANONY", "ANONYMOUS"));
  }
};

TEST(WebRightSetTest, BitsAndBounds) {
  QMW_WEB_S_RIGHT_SET set;
  ASSERT_EQ(0u, QMW_WEB_RightSetClear(&set));
  ASSERT_EQ(0u, QMW_WEB_RightSetAdd(1023, &set));
  ASSERT_EQ(0u, QMW_WEB_RightSetAdd(33, &set));
  // Right r is bit r % 32 of word r / 32. 1023 falls on bit 31 of word 31, giving 0x80000000, and
  // 33 on bit 1 of word 1, giving 2.
  EXPECT_EQ(0x80000000u, set.aulWords[31]);
  EXPECT_EQ(0x2u, set.aulWords[1]);
  // The copy shows that a refused add changes no byte of the set.
  QMW_WEB_S_RIGHT_SET before = set;
  EXPECT_EQ(0x1b000015u, QMW_WEB_RightSetAdd(1024, &set));
  EXPECT_EQ(0, memcmp(&before, &set, sizeof(set)));
  EXPECT_EQ(1u, QMW_WEB_RightSetTest(1023, &set));
  EXPECT_EQ(0u, QMW_WEB_RightSetTest(1022, &set));
  // The test function gives only yes or no, so a right out of range or a null set reads as "not
  // held" rather than as an error code.
  EXPECT_EQ(0u, QMW_WEB_RightSetTest(1024, &set));
  EXPECT_EQ(0u, QMW_WEB_RightSetTest(0, nullptr));
  EXPECT_EQ(0x1b000015u, QMW_WEB_RightSetClear(nullptr));
  EXPECT_EQ(0x1b000015u, QMW_WEB_RightSetAdd(1, nullptr));
}

// This uses plain TEST, without the fixture, because the register must not be initialised yet.
TEST(WebUserModuleTest, UninitialisedRegisterRefuses) {
  EXPECT_EQ(0x1b00001du, QMW_WEB_RoleAdd("x"));
  EXPECT_EQ(0x1b00001du, QMW_WEB_UserAdd("x", ""));
  EXPECT_EQ(0x1b00001du, QMW_WEB_UserDBLoad("<UserDB/>"));
  EXPECT_EQ(0x1b00001du, QMW_WEB_UserModuleExit());
  // Here 0 means the digest was refused, not success as with the calls above.
  EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("a", "b", std::string(32, '0').c_str()));
  ASSERT_EQ(0u, QMW_WEB_UserModuleInit());
  EXPECT_EQ(0x1b00001cu, QMW_WEB_UserModuleInit());
  // Closing again leaves the register as the fixture's SetUp expects it.
  EXPECT_EQ(0u, QMW_WEB_UserModuleExit());
}

TEST_F(WebUserTest, RolesAndUsersKeepTheirOrderAndCodes) {
  FillLikeTheApp();
  EXPECT_EQ((std::vector<std::string>{"APPOPERATOR", "API"}), RolesOf("admin"));
  EXPECT_EQ(0u, QMW_WEB_UserAddRole("admin", "APPOPERATOR"));  // linked once only
  EXPECT_EQ(0u, QMW_WEB_UserAddRole("admin", "ANONYMOUS"));
  EXPECT_EQ((std::vector<std::string>{"APPOPERATOR", "API", "ANONYMOUS"}), RolesOf("admin"));
  EXPECT_EQ((std::vector<u32>{0, 2, 5, 1023}), RightsOf("API"));

  // The calls run while the table is being built, from top to bottom, so a row sees what earlier
  // rows did. The null password row must add nothing, or the next row could not add "other" with
  // code 0. Keep the order when adding rows.
  struct Case {
    const char* what;
    u32 rc;
    u32 got;
  } cases[] = {
      {"role exists", 0x1b00002d, QMW_WEB_RoleAdd("API")},
      {"empty role", 0x1b000015, QMW_WEB_RoleAdd("")},
      {"user exists", 0x1b00002e, QMW_WEB_UserAdd("admin", "x")},
      {"case differs", 0, QMW_WEB_UserAdd("Admin", "x")},
      {"null password", 0x1b000015, QMW_WEB_UserAdd("other", nullptr)},
      {"empty password", 0, QMW_WEB_UserAdd("other", "")},
      {"no such role", 0x1b00001e, QMW_WEB_UserAddRole("admin", "NOPE")},
      {"no such user", 0x1b00001f, QMW_WEB_UserAddRole("nobody", "API")},
      {"rights of no role", 0x1b00001e, QMW_WEB_RoleSetRights("NOPE", QMW_WEB_S_RIGHT_SET{})},
      {"rename to own name", 0x1b000020, QMW_WEB_UserModify("admin", "admin", nullptr)},
      {"rename to a taken name", 0x1b000020, QMW_WEB_UserModify("admin", "ANONY", nullptr)},
      {"rename to empty", 0x1b000015, QMW_WEB_UserModify("admin", "", nullptr)},
      {"modify unknown", 0x1b00001f, QMW_WEB_UserModify("nobody", nullptr, "x")},
      {"remove unlinked", 0, QMW_WEB_UserRemoveRole("ANONY", "API")},
      {"delete unknown", 0x1b00001e, QMW_WEB_RoleDelete("NOPE")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.got) << c.what;

  // Renames the user and sets a new password in one call. The user keeps its place, so "second" is
  // listed fourth, ahead of "other", which was added later.
  ASSERT_EQ(0u, QMW_WEB_UserModify("Admin", "second", "new"));
  const char* pw = nullptr;
  ASSERT_EQ(0u, QMW_WEB_UserGetPassword("second", &pw));
  EXPECT_STREQ("new", pw);
  EXPECT_EQ(0x1b00001fu, QMW_WEB_UserGetPassword("Admin", &pw));

  char** names = nullptr;
  u32 count = 0;
  ASSERT_EQ(0u, QMW_WEB_UserGetNames(&names, &count));
  EXPECT_EQ((std::vector<std::string>{"administrator", "admin", "ANONY", "second", "other"}), Take(names, count));

  // Deleting a role unlinks it everywhere; the other links keep their order.
  ASSERT_EQ(0u, QMW_WEB_RoleDelete("API"));
  EXPECT_EQ((std::vector<std::string>{"APPOPERATOR", "ANONYMOUS"}), RolesOf("admin"));
  ASSERT_EQ(0u, QMW_WEB_RoleGetNames(&names, &count));
  EXPECT_EQ((std::vector<std::string>{"ADMINISTRATOR", "APPOPERATOR", "ANONYMOUS", "SUPERADMIN"}), Take(names, count));
  ASSERT_EQ(0u, QMW_WEB_UserRemoveRole("admin", "APPOPERATOR"));
  EXPECT_EQ((std::vector<std::string>{"ANONYMOUS"}), RolesOf("admin"));

  // A user without roles is no error: the call succeeds with null and 0. Both variables still held
  // values from the last list, so the checks prove they were overwritten.
  ASSERT_EQ(0u, QMW_WEB_UserGetRoles("other", &names, &count));
  EXPECT_EQ(nullptr, names);
  EXPECT_EQ(0u, count);
}

TEST_F(WebUserTest, DigestIsMd5OfUserPasswordAndChallenge) {
  ASSERT_EQ(0u, QMW_WEB_UserAdd("admin", "tovek"));
  // The expected digest comes from md5sum, independent of the code under test. printf adds no
  // newline to the hashed text, cut drops the file name column and tr the final newline.
  std::string expected = Shell("printf '%s' 'admin:tovek:nonce42' | md5sum | cut -c1-32 | tr -d '\\n'");
  // Catches a failed shell command, which would otherwise leave a short text to compare with.
  ASSERT_EQ(32u, expected.size());
  EXPECT_EQ(1u, QMW_WEB_UserCheckDigest("admin", "nonce42", expected.c_str()));
  std::string upper = expected;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // The digest must be in lower case. One made only of digits has no upper-case form, and the
  // check would then expect a valid digest to fail.
  if (upper != expected) {
    EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("admin", "nonce42", upper.c_str()));
  }
  EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("admin", "nonce43", expected.c_str()));
  EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("other", "nonce42", expected.c_str()));
  // A correct digest with one more character must fail, so the comparison has to cover the length
  // as well.
  EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("admin", "nonce42", (expected + "0").c_str()));
  EXPECT_EQ(0u, QMW_WEB_UserCheckDigest("admin", "", expected.c_str()));
}

TEST_F(WebUserTest, SaveNeedsRolesAndUsers) {
  char* text = nullptr;
  // An empty register cannot be saved, and neither can one with only roles. A user without any
  // role link is enough to complete it.
  EXPECT_EQ(0x1b000015u, QMW_WEB_UserDBSave(&text));
  ASSERT_EQ(0u, QMW_WEB_RoleAdd("R"));
  EXPECT_EQ(0x1b000015u, QMW_WEB_UserDBSave(&text));
  ASSERT_EQ(0u, QMW_WEB_UserAdd("u", ""));
  // The register can be saved by now, so the refusal comes from the null pointer alone.
  EXPECT_EQ(0x1b000015u, QMW_WEB_UserDBSave(nullptr));
  ASSERT_EQ(0u, QMW_WEB_UserDBSave(&text));
  QMW_XML_FreeText(text);
}

TEST_F(WebUserTest, SavedTextIsWellFormedAndLoadsBackTheSameRegister) {
  FillLikeTheApp();
  ASSERT_EQ(0u, QMW_WEB_UserDBSaveFile("/usr/cfg/userdb.xml"));
  const std::string file = Path("/usr/cfg/userdb.xml");
  struct stat st{};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // Passwords are stored as readable text, so only the owner may read or write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_FALSE(std::ifstream(file + ".tmp").good());
  // xmllint prints nothing for well-formed input, and its error output is merged in, so any
  // complaint makes the text non-empty.
  EXPECT_EQ("", Shell("xmllint --noout '" + file + "' 2>&1"));
  // The expression is in double quotes for the shell, which leaves single quotes free for names
  // inside it.
  auto xpath = [&](const std::string& expr) { return Shell("xmllint --xpath \"" + expr + "\" '" + file + "' | tr -d '\\n'"); };
  EXPECT_EQ("2", xpath("count(//User[Name='admin']/RoleList/Role)"));
  EXPECT_EQ("API", xpath("string(//User[Name='admin']/RoleList/Role[2])"));
  // A role's definition has a Name child, while a Role inside a user holds only text, so this
  // matches the definition and not admin's link.
  EXPECT_EQ("4", xpath("count(//Role[Name='API']/RightSet/ID)"));
  EXPECT_EQ("1023", xpath("string(//Role[Name='API']/RightSet/ID[4])"));
  // "Passward" is the element name the file format uses; loading insists on the same spelling.
  EXPECT_EQ("p<&>\"'w", xpath("string(//User[Name='admin']/Passward)"));

  // Into an empty register, then compare what the register answers.
  QMW_WEB_UserModuleExit();
  ASSERT_EQ(0u, QMW_WEB_UserModuleInit());
  ASSERT_EQ(0u, QMW_WEB_UserDBLoadFile("/usr/cfg/userdb.xml"));
  EXPECT_EQ((std::vector<std::string>{"APPOPERATOR", "API"}), RolesOf("admin"));
  EXPECT_EQ((std::vector<u32>{0, 2, 5, 1023}), RightsOf("API"));
  EXPECT_EQ((std::vector<u32>{2}), RightsOf("ANONYMOUS"));
  const char* pw = nullptr;
  ASSERT_EQ(0u, QMW_WEB_UserGetPassword("admin", &pw));
  EXPECT_STREQ("p<&>\"'w", pw);
  ASSERT_EQ(0u, QMW_WEB_UserGetPassword("ANONY", &pw));
  EXPECT_STREQ("", pw);

  // Saving again gives the same text.
  std::string first = ReadFile(file);
  ASSERT_EQ(0u, QMW_WEB_UserDBSaveFile("/usr/cfg/userdb.xml"));
  EXPECT_EQ(first, ReadFile(file));
}

TEST_F(WebUserTest, LoadChecksTheWholeStructureFirst) {
  // This role shows whether a refused load left the register untouched.
  ASSERT_EQ(0u, QMW_WEB_RoleAdd("KEEP"));
  struct Case {
    const char* what;
    std::string text;
    u32 rc;
  } cases[] = {
      {"not XML", "<UserDB><RoleList>", 0x1b000021},
      {"wrong root", "<Users><RoleList><Role><Name>A</Name></Role></RoleList></Users>", 0x1b00002c},
      {"stray element", "<UserDB><RoleList><Role><Name>A</Name></Role><X/></RoleList></UserDB>", 0x1b00002c},
      {"empty name", "<UserDB><RoleList><Role><Name></Name></Role></RoleList></UserDB>", 0x1b00002c},
      {"no Passward", "<UserDB><UserList><User><Name>u</Name></User></UserList></UserDB>", 0x1b00002c},
      {"ID not a number",
       "<UserDB><RoleList><Role><Name>A</Name><RightSet><ID>-1</ID></RightSet></Role></RoleList></UserDB>",
       0x1b00002c},
  };
  // Text that does not parse gets 0x1b000021, and a wrong structure 0x1b00002c. In the stray
  // element case role A is valid and comes first, yet it must not be added: checking ends before
  // anything is applied.
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, QMW_WEB_UserDBLoad(c.text.c_str())) << c.what;
    char** names = nullptr;
    u32 count = 0;
    ASSERT_EQ(0u, QMW_WEB_RoleGetNames(&names, &count));
    EXPECT_EQ((std::vector<std::string>{"KEEP"}), Take(names, count)) << c.what;
  }
  EXPECT_EQ(0x1b000015u, QMW_WEB_UserDBLoad(nullptr));
}

TEST_F(WebUserTest, LoadAppliesInOrderAndStopsAtTheFirstFailure) {
  ASSERT_EQ(0u, QMW_WEB_UserAdd("u", "old"));
  // A right out of range: the roles before it stay.
  EXPECT_EQ(0x1b000015u, QMW_WEB_UserDBLoad("<UserDB><RoleList><Role><Name>A</Name></Role><Role><Name>B</Name>"
                                            "<RightSet><ID>1024</ID></RightSet></Role></RoleList></UserDB>"));
  // RightsOf also expects the role to exist, so this proves that A was added.
  EXPECT_EQ((std::vector<u32>{}), RightsOf("A"));
  // 1024 is a number and passes the structure check, but the right set refuses it. B had been
  // added by then and stays without rights.
  EXPECT_EQ((std::vector<u32>{}), RightsOf("B"));
  // An existing user gets the new password; a link to an unknown role fails.
  EXPECT_EQ(0x1b00001eu, QMW_WEB_UserDBLoad("<UserDB><UserList><User><Name>u</Name><Passward>new</Passward>"
                                            "<RoleList><Role>A</Role><Role>Z</Role></RoleList></User></UserList>"
                                            "</UserDB>"));
  const char* pw = nullptr;
  ASSERT_EQ(0u, QMW_WEB_UserGetPassword("u", &pw));
  // Nothing is rolled back: the password and the link to A were applied before Z failed. A exists
  // only because the first load left it there.
  EXPECT_STREQ("new", pw);
  EXPECT_EQ((std::vector<std::string>{"A"}), RolesOf("u"));
}

TEST_F(WebUserTest, FailedFileSaveKeepsTheOldFile) {
  FillLikeTheApp();
  ASSERT_EQ(0u, QMW_WEB_UserDBSaveFile("/usr/cfg/userdb.xml"));
  std::string before = ReadFile(Path("/usr/cfg/userdb.xml"));
  EXPECT_EQ(0x1b00000fu, QMW_WEB_UserDBSaveFile("/usr/cfg/missing/dir/userdb.xml"));
  EXPECT_EQ(before, ReadFile(Path("/usr/cfg/userdb.xml")));
  EXPECT_EQ(0x1b00000fu, QMW_WEB_UserDBLoadFile("/usr/cfg/none.xml"));
  // The explicit length, 8 + 1 + 9 = 18, is needed because a string built from the bare literal
  // would end at the NUL.
  WriteFile(Path("/usr/cfg/nul.xml"), std::string("<UserDB>\0</UserDB>", 18));
  EXPECT_EQ(0x1b000021u, QMW_WEB_UserDBLoadFile("/usr/cfg/nul.xml"));
}

}  // namespace
