// The scripts' audio encoder: 16-bit mono PCM in any piece sizes becomes an
// Ogg Speex stream. PCM is cut into Speex frames, each frame one packet; the
// packets go into Ogg pages, and every finished page is handed to the
// script's page callback as (user, body, body_length, header, header_length).
// A page is forced after every sixth packet so that a listener never waits
// long for audio.
//
// With "spx_vbr" set the encoder really runs in variable bit-rate mode (at
// the asked quality) and only then does the stream header say so. stop()
// ends the stream: later encode calls are refused until the next start, so
// no packet ever follows the end-of-stream page.
#include <stdlib.h>
#include <string.h>

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include "speech/src/libs/olx_log.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/src/libs/olx_guard.h"

namespace {

const char kAudioencSource[] = "src/modules/audioenc/olx_audioenc";
// Only the address is used: it is the registry key of the metatable that New attaches and Check
// compares against.
char kMethodsKey;
constexpr int kPacketMax = 2048;
// Sizes Encoder's frame array; Start turns down a mode whose reported frame would not fit.
constexpr int kMaxFrame = 640;  // larger than any Speex mode's frame

// The state of one stream, owned by the userdata New returns. encoder is null until a start
// creates it.
struct Encoder {
  const SpeexMode *mode;
  void *encoder;
  SpeexBits bits;
  int frame_size;
  int lookahead;
  int quality;
  int sample_rate;
  int channels;
  int bits_per_sample;
  int frames_per_packet;
  int vbr;
  int complexity;
  // Counts audio packets only, not the two header packets. paged_packets is the value this had
  // when the script last accepted a page; the gap between them decides when EncodeFrame forces a
  // page.
  int packets;
  int paged_packets;
  unsigned char packet[kPacketMax];
  spx_int16_t frame[kMaxFrame];
  int buffered;
  ogg_stream_state stream;
  float page_rate;
  void *user;
  int started;
  int callback_ref;
};

// Recognises an encoder by the identity of its metatable. luaL_typerror raises a Lua error and
// does not return; on success both pushed tables are popped, so callers find their arguments where
// they were.
Encoder *Check(lua_State *L) {
  Encoder **ud = static_cast<Encoder **>(lua_touserdata(L, 1));
  if (ud == nullptr || !lua_getmetatable(L, 1)) luaL_typerror(L, 1, "audioenc");
  lua_pushlightuserdata(L, &kMethodsKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_rawequal(L, -1, -2)) luaL_typerror(L, 1, "audioenc");
  lua_pop(L, 2);
  return *ud;
}

// Hands one page to the script; returns its answer (0 goes on).
int HandOut(lua_State *L, Encoder *e, const ogg_page &page) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, e->callback_ref);
  lua_pushlightuserdata(L, e->user);
  // The page points into the stream's own buffers, which later Ogg calls reuse, so body and header
  // go to the script as Lua string copies.
  lua_pushlstring(L, reinterpret_cast<const char *>(page.body), static_cast<size_t>(page.body_len));
  lua_pushinteger(L, page.body_len);
  lua_pushlstring(L, reinterpret_cast<const char *>(page.header), static_cast<size_t>(page.header_len));
  lua_pushinteger(L, page.header_len);
  lua_call(L, 5, 1);
  // A callback that returns nothing, or something that is not a number, counts as 0 and so goes
  // on.
  int answer = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
  lua_pop(L, 1);
  return answer;
}

// Flushes the stream page by page until it is empty or the script says stop.
void FlushAll(lua_State *L, Encoder *e) {
  ogg_page page;
  // A flush closes a page even when it is not full. Start relies on this to keep each header
  // packet off the pages that carry audio.
  while (ogg_stream_flush(&e->stream, &page)) {
    if (HandOut(L, e, page) != 0) return;
    e->paged_packets = e->packets;
  }
}

// libogg copies the packet bytes, so a caller may reuse or free its buffer as soon as this
// returns.
void PutPacket(Encoder *e, unsigned char *data, long bytes, int bos, int eos, ogg_int64_t granule,
               ogg_int64_t number) {
  ogg_packet op{};
  op.packet = data;
  op.bytes = bytes;
  op.b_o_s = bos;
  op.e_o_s = eos;
  op.granulepos = granule;
  op.packetno = number;
  ogg_stream_packetin(&e->stream, &op);
}

void EncodeFrame(lua_State *L, Encoder *e, int end) {
  // A full frame skips this loop; only the last frame, from Stop, is filled up with silence.
  for (int i = e->buffered; i < e->frame_size; ++i) e->frame[i] = 0;
  speex_bits_reset(&e->bits);
  speex_encode_int(e->encoder, e->frame, &e->bits);
  speex_bits_insert_terminator(&e->bits);
  int bytes = speex_bits_write(&e->bits, reinterpret_cast<char *>(e->packet), kPacketMax);
  // The granule position is the number of samples up to the end of this frame, less the encoder's
  // delay: with 160-sample frames the third packet gets 480 - lookahead. Packet numbers start at 2
  // because the headers took 0 and 1.
  PutPacket(e, e->packet, bytes, 0, end,
            static_cast<ogg_int64_t>(e->frame_size) * (e->packets + 1) - e->lookahead, e->packets + 2);
  e->packets += 1;

  ogg_page page;
  while (ogg_stream_pageout(&e->stream, &page)) {
    if (HandOut(L, e, page) != 0) break;
    e->paged_packets = e->packets;
  }
  // 50 / 8.0 is 6.25, cut to 6, so packets 6, 12 and 18 force a page if libogg has not finished
  // one by itself in between. The inequality test is needed because 0 % 6 is also 0.
  int per_page = static_cast<int>(50 / e->page_rate);
  if (e->packets != e->paged_packets && (e->packets - e->paged_packets) % per_page == 0 &&
      ogg_stream_flush(&e->stream, &page)) {
    if (HandOut(L, e, page) == 0) e->paged_packets = e->packets;
  }
  if (end) FlushAll(L, e);
  e->buffered = 0;
}

// Brings the encoder back to its unstarted state, keeping the stream's serial number, the bit
// buffer and the callback for the next start.
void Reset(Encoder *e) {
  ogg_stream_reset(&e->stream);
  speex_bits_reset(&e->bits);
  if (e->encoder) speex_encoder_destroy(e->encoder);
  e->encoder = nullptr;
  e->buffered = 0;
  e->packets = 0;
  e->paged_packets = 0;
  e->started = 0;
}

// A missing key gives 0, and so does a boolean: spx_vbr = true leaves variable bit rate off,
// spx_vbr = 1 turns it on.
int OptionInt(lua_State *L, int table, const char *key) {
  lua_getfield(L, table, key);
  int v = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return v;
}

// enc:start(rate, channels, bits, options)
int Start(lua_State *L) {
  Encoder *e = Check(L);
  int top = lua_gettop(L);
  luaL_checktype(L, top, LUA_TTABLE);
  int quality = OptionInt(L, top, "spx_quality");
  int complexity = OptionInt(L, top, "spx_complexity");
  int vbr = OptionInt(L, top, "spx_vbr");
  int rate = static_cast<int>(luaL_checkinteger(L, 2));
  int channels = static_cast<int>(luaL_checkinteger(L, 3));
  int bits = static_cast<int>(luaL_checkinteger(L, 4));
  // Tested before Reset, so a refused format leaves a running stream as it was.
  if ((rate != 8000 && rate != 16000) || channels != 1 || bits != 16) {
    lua_pushinteger(L, -1);
    return 1;
  }
  Reset(e);
  e->quality = quality;
  e->complexity = complexity;
  e->vbr = vbr;
  e->sample_rate = rate;
  e->channels = 1;
  e->bits_per_sample = 16;
  e->mode = rate == 8000 ? &speex_nb_mode : &speex_wb_mode;
  e->encoder = speex_encoder_init(e->mode);
  speex_encoder_ctl(e->encoder, SPEEX_GET_FRAME_SIZE, &e->frame_size);
  speex_encoder_ctl(e->encoder, SPEEX_GET_LOOKAHEAD, &e->lookahead);
  speex_encoder_ctl(e->encoder, SPEEX_SET_SAMPLING_RATE, &rate);
  speex_encoder_ctl(e->encoder, SPEEX_SET_COMPLEXITY, &complexity);
  if (vbr) {
    int on = 1;
    // Speex reads the variable bit-rate quality through a float pointer but the plain quality
    // through an int pointer, hence the separate variable.
    float vbr_quality = static_cast<float>(quality);
    speex_encoder_ctl(e->encoder, SPEEX_SET_VBR, &on);
    speex_encoder_ctl(e->encoder, SPEEX_SET_VBR_QUALITY, &vbr_quality);
  } else {
    speex_encoder_ctl(e->encoder, SPEEX_SET_QUALITY, &quality);
  }
  if (e->frame_size <= 0 || e->frame_size > kMaxFrame) {
    Reset(e);
    lua_pushinteger(L, -1);
    return 1;
  }

  SpeexHeader header;
  speex_init_header(&header, rate, 1, e->mode);
  header.vbr = vbr ? 1 : 0;
  header.frames_per_packet = 1;
  int size = 0;
  char *packet = speex_header_to_packet(&header, &size);
  PutPacket(e, reinterpret_cast<unsigned char *>(packet), size, 1, 0, 0, 0);
  speex_header_free(packet);
  FlushAll(L, e);

  const char *version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  char vendor[128];
  int vlen = snprintf(vendor, sizeof vendor, "Encoded with Speex %s", version);
  if (vlen < 0) vlen = 0;
  if (vlen >= static_cast<int>(sizeof vendor)) vlen = sizeof vendor - 1;
  // Comment packet: vendor length in four bytes, lowest first, the vendor text, then a zero count
  // of further comments. A 30-character vendor gives 30, 0, 0, 0 and a packet of 38 bytes.
  unsigned char comment[4 + sizeof vendor + 4] = {0};
  for (int i = 0; i < 4; ++i) comment[i] = static_cast<unsigned char>(vlen >> (8 * i));
  memcpy(comment + 4, vendor, static_cast<size_t>(vlen));
  PutPacket(e, comment, 4 + vlen + 4, 0, 0, 0, 1);
  FlushAll(L, e);
  // Set only after both headers are out, so an encode call made from the header callbacks is
  // refused.
  e->started = 1;
  lua_pushinteger(L, 0);
  return 1;
}

// enc:encode(pcm, n)
int Encode(lua_State *L) {
  Encoder *e = Check(L);
  if (!e->started || lua_type(L, 2) != LUA_TSTRING) {
    lua_pushinteger(L, -1);
    return 1;
  }
  size_t len = 0;
  const unsigned char *pcm = reinterpret_cast<const unsigned char *>(lua_tolstring(L, 2, &len));
  lua_Integer n = luaL_optinteger(L, 3, static_cast<lua_Integer>(len));
  // The count is held to the string's real length: n = 99 on a 10-byte string reads 10 bytes, and
  // a negative n reads none.
  size_t bytes = n < 0 ? 0 : static_cast<size_t>(n) > len ? len : static_cast<size_t>(n);
  size_t samples = bytes / 2;
  for (size_t i = 0; i < samples; ++i) {
    // Low byte first: 0x34 0x12 becomes 0x1234, and 0x00 0x80 becomes -32768.
    e->frame[e->buffered++] = static_cast<spx_int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    // A part frame waits for the next call: 200 samples at a frame size of 160 give one packet and
    // leave 40 buffered.
    if (e->buffered == e->frame_size) EncodeFrame(L, e, 0);
  }
  lua_pushinteger(L, 0);
  return 1;
}

int Stop(lua_State *L) {
  Encoder *e = Check(L);
  if (e->started) {
    // Runs even with nothing buffered, since a packet is needed to carry the end-of-stream mark;
    // the frame is then pure silence.
    EncodeFrame(L, e, 1);
    e->started = 0;
  }
  return 0;
}

int Delete(lua_State *L) {
  Encoder **ud = static_cast<Encoder **>(lua_touserdata(L, 1));
  // The pointer is cleared after the first run, so a script's own call to __gc followed by the
  // collector's frees the encoder once.
  Encoder *e = ud ? *ud : nullptr;
  if (e == nullptr) {
    lua_pushinteger(L, -1);
    return 1;
  }
  Reset(e);
  speex_bits_destroy(&e->bits);
  ogg_stream_clear(&e->stream);
  luaL_unref(L, LUA_REGISTRYINDEX, e->callback_ref);
  free(e);
  *ud = nullptr;
  olx_log(kAudioencSource, __LINE__, "_audioenc_delete", " delete audience:%p", static_cast<void *>(ud));
  lua_pushinteger(L, 0);
  return 1;
}

// audioenc.new(user, callback)
int New(lua_State *L) {
  void *user = lua_touserdata(L, 1);
  // The callback must be the last argument because luaL_ref takes the stack top. The reference
  // keeps the function alive until Delete releases it.
  luaL_checktype(L, lua_gettop(L), LUA_TFUNCTION);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  Encoder *e = static_cast<Encoder *>(calloc(1, sizeof(Encoder)));
  if (e == nullptr) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return 0;
  }
  // Start overwrites quality and complexity with its options, so these defaults do not stand in
  // for missing keys.
  e->quality = 8;
  e->sample_rate = 8000;
  e->channels = 1;
  e->frames_per_packet = 1;
  e->complexity = 2;
  e->page_rate = 8.0f;
  e->user = user;
  e->callback_ref = ref;
  speex_bits_init(&e->bits);
  ogg_stream_init(&e->stream, rand());
  Encoder **ud = static_cast<Encoder **>(lua_newuserdata(L, sizeof(Encoder *)));
  *ud = e;
  // The metatable goes on after the pointer is stored, so __gc cannot meet an unset one.
  lua_pushlightuserdata(L, &kMethodsKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, -2);
  return 1;
}

const luaL_Reg kMethods[] = {
    {"start", olx_guarded<Start>}, {"encode", olx_guarded<Encode>}, {"stop", olx_guarded<Stop>},
    {"__gc", olx_guarded<Delete>}, {nullptr, nullptr},
};

const luaL_Reg kFuncs[] = {{"new", olx_guarded<New>}, {nullptr, nullptr}};

}  // namespace

// Builds the metatable first, as New and Check look it up in the registry. It is its own __index,
// which makes start, encode and stop callable on the userdata.
int olx_audioenc_open(lua_State *L) {
  lua_pushlightuserdata(L, &kMethodsKey);
  lua_newtable(L);
  luaL_register(L, nullptr, kMethods);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_rawset(L, LUA_REGISTRYINDEX);
  luaL_register(L, "audioenc", kFuncs);
  return 1;
}
