-- Ardour plays a noise source through a track with Tavi Send into a bus with Tavi Sum.
-- Run by run_in_ardour.sh with ardour's headless Lua session; exits non-zero on any failure.

local function fail(msg) print("FAIL: " .. msg); os.exit(1) end
local function check(cond, msg) if not cond then fail(msg) end; print("ok: " .. msg) end

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Uniform White Noise") -- the dummy backend's capture ports play noise
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(512)
check(AudioEngine:start(false) == 0, "the dummy audio engine starts")

local dir = os.getenv("TAVI_SESSION_DIR")
create_session(dir, "tavi", 48000)
check(Session ~= nil, "a session exists")

local track = Session:new_audio_track(1, 2, nil, 1, "Source", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
track:input():connect(track:input():nth(0), "system:capture_1", nil)
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local send = ARDOUR.LuaAPI.new_plugin(Session, "Tavi Send", ARDOUR.PluginType.VST3, "")
check(not send:isnil(), "Ardour loads Tavi Send")
check(track:add_processor_by_index(send, 0, nil, true) == 0, "Tavi Send sits on the track")

local bus = Session:new_audio_route(2, 2, nil, 1, "Reverb", ARDOUR.PresentationInfo.Flag.AudioBus,
                                    ARDOUR.PresentationInfo.max_order):front()
local sum = ARDOUR.LuaAPI.new_plugin(Session, "Tavi Sum", ARDOUR.PluginType.VST3, "")
check(not sum:isnil(), "Ardour loads Tavi Sum")
check(bus:add_processor_by_index(sum, 0, nil, true) == 0, "Tavi Sum sits on the bus")

local sendPlugin = send:to_insert():plugin(0)
check(sendPlugin:parameter_count() == 16, "the Send shows its 15 parameters and the host bypass")
check(sendPlugin:parameter_label(0) == "Distance" and sendPlugin:parameter_label(14) == "Auto Follow",
      "the Send's parameters are in host order")

local function level(route) return route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak) end
local function settle(seconds) ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000)) end

-- Polls every 100 ms until cond() holds or the time runs out; the dummy backend runs in real
-- time and a loaded machine may lag behind it.
local function waitFor(seconds, cond)
  for i = 1, math.floor(seconds * 10) do
    if cond() then return true end
    settle(0.1)
  end
  return cond()
end

-- Transport stopped: the Send hears its input, the Sum reads nothing.
check(waitFor(10, function() return level(track) > -30 end), "the source track carries the noise")
local loudestWhileStopped = -200
for i = 1, 10 do
  settle(0.1)
  loudestWhileStopped = math.max(loudestWhileStopped, level(bus))
end
print(string.format("stopped: source %.1f dB, reverb %.1f dB", level(track), loudestWhileStopped))
check(loudestWhileStopped < -90, "a stopped Sum stays silent")

-- Rolling: the feed reaches the Sum through the shared bus and comes back as reverb.
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
check(waitFor(10, function() return Session:transport_rolling() end), "the transport rolls")
local peak = -200
waitFor(20, function() peak = math.max(peak, level(bus)); return peak > -40 end)
print(string.format("rolling: reverb peak %.1f dB at sample %d", peak, Session:transport_sample()))
check(peak > -40, "the Sum renders the Send's feed as reverb")

-- The Send's own Bypass (parameter 3) silences its feed: the reverb tail dies away.
ARDOUR.LuaAPI.set_processor_param(send, 3, 1.0)
local dying = waitFor(30, function() return level(bus) < peak - 40 end)
print(string.format("send bypassed: reverb %.1f dB", level(bus)))
check(dying, "the reverb dies away once the feed stops")

Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
settle(0.3)
close_session()
print("PASS")
