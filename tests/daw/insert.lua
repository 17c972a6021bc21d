-- Loads the session, puts the plug-in (FORMAT=LV2 or VST3) on the track "Guitar" in place of
-- any before it, loads the factory preset PRESET by its label and saves the session.
local dir, format, preset = os.getenv("SESSION_DIR"), os.getenv("FORMAT"), os.getenv("PRESET")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = load_session(dir, "tessel")
assert(s, "could not load the session")
local t = s:route_by_name("Guitar"):to_track()
while not t:nth_plugin(0):isnil() do
  t:remove_processor(t:nth_plugin(0), nil, true)
end
local p
if format == "VST3" then
  p = ARDOUR.LuaAPI.new_plugin(s, "Orlo-Tessel", ARDOUR.PluginType.VST3, "")
else
  p = ARDOUR.LuaAPI.new_plugin(s, "https://orlo.studio/plugins/tessel", ARDOUR.PluginType.LV2, "")
end
assert(not p:isnil(), "plug-in not found")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "could not add")
local plugin = p:to_insert():plugin(0)
local record = plugin:preset_by_label(preset)
assert(record, "no preset " .. preset)
assert(plugin:load_preset(record), "could not load " .. preset)
print("loaded", plugin:name(), record.label)
s:save_state("", false, false, false, false, false)
close_session()
