// The overlay's position table: where each item sits on each stream and
// picture size, filled once per product model.
#include <cstring>

#include "osd/qv_osd.h"
#include "sysm/sysm_model.h"

namespace {

// Gives the overlay its coordinates. QV_OSD_PosInit copies the constant table of the current
// product model into s_pos, and QV_OSD_TablePos then turns stream and picture size into a row and
// the item kind into a column and reads that cell. Until the first QV_OSD_PosInit, s_pos is
// zero-initialised, so look-ups succeed but answer 0, 0.
struct Pos {
  u32 x, y;
};

// Rows: sub stream; main at size codes 5, 16, 17, 18, 22; snapshot at 19.
// Columns: logo, time, model badge.
enum : u32 { kRows = 7, kCols = 3, kRowMain17 = 3 };
typedef Pos Table[kRows][kCols];

// Rows run two to a source line (the last holds one). The time on the main stream at size code 17
// is row 3, column 1: here x 190, y 1030.
const Table kModel18 = {{{22, 412}, {120, 444}, {22, 444}},    {{40, 800}, {136, 800}, {240, 800}},
                        {{32, 650}, {130, 690}, {32, 690}},    {{40, 970}, {190, 1030}, {40, 1030}},
                        {{32, 1184}, {146, 1228}, {332, 1184}}, {{48, 1300}, {240, 1380}, {48, 1380}},
                        {{60, 1360}, {260, 1440}, {60, 1440}}};
const Table kModel16 = {{{12, 424}, {96, 460}, {12, 456}},     {{40, 800}, {136, 800}, {240, 800}},
                        {{32, 650}, {108, 688}, {20, 684}},    {{40, 970}, {152, 1028}, {32, 1022}},
                        {{32, 1184}, {146, 1228}, {332, 1184}}, {{48, 1300}, {200, 1380}, {36, 1372}},
                        {{60, 1360}, {216, 1440}, {52, 1432}}};
const Table kModel22 = {{{16, 446}, {132, 456}, {52, 456}},    {{40, 780}, {136, 800}, {44, 796}},
                        {{8, 664}, {168, 684}, {68, 680}},     {{28, 1000}, {252, 1028}, {102, 1020}},
                        {{40, 1164}, {300, 1184}, {130, 1176}}, {{28, 1340}, {332, 1380}, {136, 1372}},
                        {{40, 1402}, {344, 1440}, {144, 1436}}};
const Table kModel20 = {{{22, 412}, {92, 444}, {80, 420}},     {{40, 800}, {136, 800}, {240, 800}},
                        {{32, 650}, {100, 690}, {88, 650}},    {{40, 970}, {144, 1030}, {116, 970}},
                        {{32, 1184}, {146, 1228}, {332, 1184}}, {{48, 1300}, {184, 1380}, {172, 1300}},
                        {{60, 1360}, {200, 1440}, {184, 1360}}};
const Table kModel11 = {{{12, 424}, {12, 460}, {122, 426}},    {{40, 800}, {40, 800}, {150, 802}},
                        {{32, 650}, {32, 688}, {142, 650}},    {{40, 970}, {40, 1028}, {204, 972}},
                        {{32, 1184}, {32, 1228}, {228, 1188}}, {{48, 1300}, {48, 1380}, {270, 1304}},
                        {{60, 1360}, {60, 1440}, {282, 1364}}};

Table s_pos;

// Row of a stream at a picture size; -1 when the table has none.
int Row(u32 stream, u32 picSize) {
  if (stream == QV_OSD_STREAM_SUB) return 0;
  // Snapshots at size codes other than 19 borrow the main stream's row for 17, so this stream
  // never yields -1.
  if (stream == QV_OSD_STREAM_SNAP) return picSize == 19 ? 6 : static_cast<int>(kRowMain17);
  switch (picSize) {
    case 5: return 1;
    case 16: return 2;
    case 17: return 3;
    case 18: return 4;
    case 22: return 5;
    default: return -1;
  }
}

// A kind that is neither logo nor time falls into the model badge column, so the index stays below
// kCols.
u32 Col(u32 kind) { return kind == QV_OSD_KIND_LOGO ? 0 : kind == QV_OSD_KIND_TIME ? 1 : 2; }

}  // namespace

void QV_OSD_PosInit() {
  const Table* t = nullptr;
  switch (SYSM_GetCurProductModel()) {
    case 18: t = &kModel18; break;
    case 16:
    case 107: t = &kModel16; break;
    case 22: t = &kModel22; break;
    case 20: t = &kModel20; break;
    case 11:
    case 108: t = &kModel11; break;
    default: break;
  }
  // Table is an array type, so sizeof covers all 7 x 3 cells. A model without a table gets zeros,
  // which also clears the positions of an earlier call.
  if (t) std::memcpy(s_pos, *t, sizeof s_pos);
  else std::memset(s_pos, 0, sizeof s_pos);
}

i32 QV_OSD_TablePos(u32 stream, u32 picSize, u32 kind, u32* x, u32* y) {
  const int row = Row(stream, picSize);
  // Tested before s_pos is indexed: the main stream at size code 19, for example, gives row -1,
  // and x and y are left unwritten.
  if (row < 0 || !x || !y) return -1;
  *x = s_pos[row][Col(kind)].x;
  *y = s_pos[row][Col(kind)].y;
  return 0;
}
