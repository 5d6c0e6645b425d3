-- The engine's main module. The library calls the globals orlix_new,
-- orlix_start, orlix_feed, orlix_stop, orlix_cancel, orlix_opt and
-- orlix_delete of this state, one call at a time under the engine's lock.
--
-- A turn runs from orlix_start to orlix_stop or orlix_cancel. When the engine
-- configuration names a wake-up pack ("native"."cn.wakeup"), every result of
-- the wake-up object goes to the host as type 1 with the text
-- {"recordId":"<id>","result":<wake-up result>}. A turn stopped without a
-- wake word ends with the wake-up engine's status-0 result (or, without a
-- wake-up object, the result {"status":0}), so the host always learns that
-- its turn is over.
--
-- Options (orlix_opt): 1 gives the library version text, 2 the record id of
-- the running turn (empty without a turn).
local util = require "util"
local clog = require "clog"
local json = require "olx.json"

local RESULT_TYPE = 1
local OPT_VERSION = 1
local OPT_RECORD_ID = 2

local recognizer = nil  -- the wake-up object, when configured
local turn = nil        -- the running turn: id, cb, usr, delivered, bytes
local turns = 0

local function log(fmt, ...)
  if clog.enable() then clog.log(string.format(fmt, ...) .. "\n") end
end

local function new_record_id()
  turns = turns + 1
  local seed = tostring(turn or recognizer or {}):match("0x(%x+)") or "0"
  return string.format("%08x%08x%s", os.time(), turns, seed:sub(-8))
end

local function deliver(result_text)
  if not turn then return end
  turn.delivered = true
  local text = '{"recordId":' .. json.quote(turn.id) .. ',"result":' .. result_text .. '}'
  util.callback(turn.cb, turn.usr, turn.id, RESULT_TYPE, text)
end

-- Wake-up results arrive inside feed or stop; the text carries its NUL.
local function on_wakeup(_, text, kind)
  if type(text) ~= "string" then return end
  text = text:gsub("%z+$", "")
  log("wake-up result (%s): %s", tostring(kind), text)
  deliver(text)
end

function orlix_new(cfg_text, state_text, engine_text)
  local cfg, err = json.decode(cfg_text)
  if type(cfg) ~= "table" then
    log("engine configuration rejected: %s", tostring(err))
    return -1
  end
  local native = type(cfg.native) == "table" and cfg.native or nil
  if native and native["cn.wakeup"] ~= nil then
    local wakeup = require "wakeup"
    recognizer = wakeup.new(cfg_text, on_wakeup)
    if not recognizer then
      log("wake-up engine could not be created")
      return -1
    end
  end
  log("engine %s ready (state %s), wake-up %s", engine_text, state_text, recognizer and "on" or "off")
  return 0
end

function orlix_start(cb_text, usr_text, param_text)
  local param = json.decode(param_text)
  if type(param) ~= "table" then
    log("start parameters rejected")
    return "-1"
  end
  if recognizer then
    local ok, msg = recognizer:start(param_text)
    if not ok then
      log("wake-up start failed: %s", tostring(msg))
      return "-1"
    end
  end
  turn = { cb = cb_text, usr = usr_text, delivered = false, bytes = 0 }
  turn.id = new_record_id()
  log("turn %s started", turn.id)
  return turn.id
end

function orlix_feed(pcm)
  if not turn then return -1 end
  turn.bytes = turn.bytes + #pcm
  if recognizer and #pcm > 0 then recognizer:feed(pcm) end
  return 0
end

function orlix_stop()
  if not turn then return -1 end
  if recognizer then recognizer:stop() end
  if not turn.delivered then deliver('{"status":0}') end
  log("turn %s stopped after %d bytes", turn.id, turn.bytes)
  turn = nil
  return 0
end

function orlix_cancel()
  if recognizer then recognizer:cancel() end
  if turn then log("turn %s cancelled", turn.id) end
  turn = nil
  return 0
end

function orlix_opt(opt, buf)
  if opt == OPT_VERSION then return util.get_version() end
  if opt == OPT_RECORD_ID then return turn and turn.id or "" end
  return ""
end

function orlix_delete()
  turn = nil
  recognizer = nil
  collectgarbage("collect")
  return 0
end
