// Product models from the hardware-information file.
#include <cstring>
#include <string>

#include "datm/datm_param.h"
#include "runtime/bsp_system.h"
#include "support/host_run.h"
#include "sysm/sysm_fixture.h"
#include "sysm/sysm_model.h"

namespace {

class ModelTest : public SysmTest {
 protected:
  std::string Hwinf() const { return Path("/usr/cfg/cam01.hwinf"); }
  void SetUp() override {
    SysmTest::SetUp();
    // The hwinf.* rows start empty for each test.
    for (u32 id = DATM_ID_HWINF_ORDERNUM; id <= DATM_ID_HWINF_LENS; ++id) {
      const DATM_S_PROVIDER_ENTRY* row = DATM_FindProviderRow(id);
      ASSERT_NE(nullptr, row);
      std::memset(row->pvAddress, 0, row->ulSize * row->ulCount);
    }
  }
  const char* Field(const char* key) {
    for (u32 i = 0; i < DATM_GetProviderNum(); ++i)
      if (std::strcmp(DATM_GetProviderTable()[i].szKey, key) == 0)
        return static_cast<const char*>(DATM_GetProviderTable()[i].pvAddress);
    return nullptr;
  }
  u32 Number(const char* key) {
    u32 v;
    std::memcpy(&v, Field(key), sizeof v);
    return v;
  }
};

TEST_F(ModelTest, ModelKeySelectsModelAndModules) {
  struct Case {
    const char* file;
    u32 model;
    u32 modules;       // bits 0..8 as SYSM_GetCurModuleSupport reports them
    const char* after; // cammodel line afterwards ("" when the file must stay as it was)
  };
  const Case cases[] = {
      {"cammodel=zolva lumo6p_4g\n", 19, 0x7f, ""},
      {"factory=1\ncammodel=Wayloom_recKEEN\nlens=2\n", 102, 0x43, "cammodel=Zolva Lumo6P_Wayloom"},
      {"cammodel=ZOLVA TARN2\n", 10, 0x10, ""},
      {"cammodel=Zolva Trova2\n", 26, 0xd2, ""},
      {"cammodel=Zolva Trova2_lite\n", 28, 0x52, ""},
      {"cammodel=Zolva Lumo6P_OglenZ512g\n", 22, 0x47, ""},
      {"ordernum=5\nlens=1\n", 11, 0x10, ""},
      {"cammodel=Unknown Camera\n", 11, 0x10, ""},
      // A key counts only at the start of a line: a line that merely contains
      // it would be read at the key's offset, giving a wrong model.
      {"oldcammodel=Zolva Lumo6P_4G\n", 11, 0x10, ""},
  };
  for (const Case& c : cases) {
    WriteFile(Hwinf(), c.file);
    g_ProductModel = SYSM_MODEL_NONE;
    std::string out = Capture([] { SYSM_InitProductModel(); });
    EXPECT_EQ(c.model, SYSM_GetCurProductModel()) << c.file;
    u32 bits = 0;
    for (u32 m = 0; m <= 8; ++m) bits |= SYSM_GetCurModuleSupport(m) << m;
    EXPECT_EQ(c.modules, bits) << c.file;
    if (c.after[0]) {
      std::string grep;
      EXPECT_EQ(0, HostRun({"grep", "-x", "cammodel=.*", Hwinf()}, &grep));
      EXPECT_EQ(std::string(c.after) + "\n", grep) << c.file;
      EXPECT_NE(std::string::npos, ReadFile(Hwinf()).find("factory=1\n"));
      // The module lines of the row of 102 (0x43).
      EXPECT_NE(std::string::npos, out.find("Module : BATTERY Support"));
      EXPECT_NE(std::string::npos, out.find("Module : GPS Support"));
      EXPECT_NE(std::string::npos, out.find("Module : NETWORK_4G Unsupport"));
      EXPECT_NE(std::string::npos, out.find("Module : DOUBLEWIFI Unsupport"));
      EXPECT_NE(std::string::npos, out.find("Module : ACC Unsupport"));
    } else {
      EXPECT_EQ(c.file, ReadFile(Hwinf()));
    }
  }
}

TEST_F(ModelTest, NoFileGivesTheDefaultModelAndGettersAnswer) {
  std::string out = Capture([&] {
    EXPECT_STREQ("", SYSM_GetCurProductKey());
    EXPECT_STREQ("", SYSM_GetCurWifiPrefix());
    EXPECT_EQ(0u, SYSM_GetCurModuleSupport(4));
  });
  EXPECT_NE(std::string::npos, out.find("Error: product model null"));
  EXPECT_NE(std::string::npos, out.find("Error: No Model"));
  SYSM_InitProductModel();
  EXPECT_EQ(11u, SYSM_GetCurProductModel());
  EXPECT_STREQ("Zolva Tarn2S_lite", SYSM_GetCurProductKey());
  EXPECT_STREQ("Nelo_", SYSM_GetCurWifiPrefix());
  EXPECT_STREQ("Nelo_Zolva_Tarn2S", SYSM_GetCurDftUserName());
  EXPECT_STREQ("/usr/cfg/osd", SYSM_GetCurProductOsdPath());
  out = Capture([] { EXPECT_EQ(0u, SYSM_GetCurModuleSupport(9)); });
  EXPECT_NE(std::string::npos, out.find("No Mudule(9)"));
  EXPECT_EQ(1u, SYSM_LoadHardwareInfo());
}

TEST_F(ModelTest, HardwareInformationFillsTheParameters) {
  // "update=99" contains "date=": keys count only at the start of a line,
  // else the date would be read from the wrong line.
  WriteFile(Path("/usr/cfg/b.hwinf"),
            "update=99\nordernum=ORD-7\nfactory=-3\ndate=20240102\ncamver=V1.2\n"
            "cammodel=Zolva Lumo6P_QS510\nlens=12");
  WriteFile(Path("/usr/cfg/c.hwinf"), "cammodel=Zolva Tarn2\n");  // not the first one listed
  ASSERT_EQ(0u, SYSM_LoadHardwareInfo());
  EXPECT_STREQ("ORD-7", Field("hwinf.ordernum"));
  EXPECT_STREQ("20240102", Field("hwinf.date"));
  EXPECT_STREQ("V1.2", Field("hwinf.camver"));
  EXPECT_STREQ("Zolva Lumo6P_QS510", Field("hwinf.cammodel"));
  EXPECT_EQ(static_cast<u32>(-3), Number("hwinf.factory"));
  EXPECT_EQ(0u, Number("hwinf.lens"));  // last line without a line feed
  EXPECT_EQ(21u, SYSM_GetCurProductModel());
  char path[128];
  ASSERT_EQ(0u, SYSM_FindHWInfFile("/usr/cfg/*.hwinf", "", path));
  EXPECT_STREQ("/usr/cfg/b.hwinf", path);

  // Too long a value for its field is not taken; a 1024-byte file is refused.
  WriteFile(Path("/usr/cfg/b.hwinf"), "camver=" + std::string(40, 'v') + "\nlens=7\n");
  ASSERT_EQ(0u, SYSM_LoadHardwareInfo());
  EXPECT_STREQ("V1.2", Field("hwinf.camver"));
  EXPECT_EQ(7u, Number("hwinf.lens"));
  WriteFile(Path("/usr/cfg/b.hwinf"), "lens=9\n" + std::string(1017, '#'));
  EXPECT_EQ(1u, SYSM_LoadHardwareInfo());
  EXPECT_EQ(7u, Number("hwinf.lens"));
  WriteFile(Path("/usr/cfg/b.hwinf"), "");
  EXPECT_EQ(1u, SYSM_LoadHardwareInfo());
}

TEST_F(ModelTest, LineRewriteKeepsOtherLinesAndTakesTextLiterally) {
  WriteFile(Path("/usr/cfg/a.hwinf"), "cammodel=x\nkeep=1\ncammodel=y\ntail");
  const char* line = "cammodel=a/b & $(touch /tmp/never) 'q' \\1";
  ASSERT_EQ(0, SYSM_ChangeCfg("/usr/cfg", "a.hwinf", "cammodel=", line));
  EXPECT_EQ(std::string("cammodel=x\nkeep=1\n") + line + "\ntail", ReadFile(Path("/usr/cfg/a.hwinf")));
  EXPECT_EQ(-1, SYSM_ChangeCfg("/usr/cfg", "a.hwinf", "absent=", "absent=1"));
  EXPECT_EQ(-1, SYSM_ChangeCfg("/usr/cfg", "a.hwinf", "keep=", "keep=1\nextra=2"));
  EXPECT_EQ(-1, SYSM_ChangeCfg("/usr/cfg", "missing.txt", "keep=", "keep=2"));
  EXPECT_EQ(-1, SYSM_ChangeCfg(nullptr, "a.hwinf", "keep=", "keep=2"));
  EXPECT_EQ(static_cast<u32>(-1), SYSM_SetModelToHwinf(999));
  // The last line holding the key is the one rewritten.
  ASSERT_EQ(0u, SYSM_SetModelToHwinf(27));
  EXPECT_EQ("cammodel=x\nkeep=1\ncammodel=Zolva Trova2_Overseas\ntail", ReadFile(Path("/usr/cfg/a.hwinf")));
}

}  // namespace
