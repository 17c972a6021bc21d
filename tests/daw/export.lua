-- Opens the saved session and exports the track's region as a 32-bit float WAV to OUT/NAME.wav;
-- with BYPASS=1 the plug-in on the track is deactivated first (its input is exported).
local dir, out, file = os.getenv("SESSION_DIR"), os.getenv("OUT"), os.getenv("NAME")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
local s = load_session(dir, "tessel")
assert(s, "could not load the session")
local t = s:route_by_name("Guitar"):to_track()
local p = t:nth_plugin(0)
if not p:isnil() then
  if os.getenv("BYPASS") == "1" then p:deactivate() end
  print("plug-in", p:display_name(), "active", p:active())
end
local e = s:simple_export()
assert(e:set_preset("0a1b2c3d-0000-4000-8000-000000000f32"), "float export preset missing")
local len = 0
for r in t:playlist():region_list():iter() do len = r:length():samples() end
e:set_name(file)
e:set_folder(out)
e:set_range(0, len)
print("export", file, e:run_export())
close_session()
