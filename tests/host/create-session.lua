-- Creates a session with one stereo track of noise, inserts Kelo after the
-- noise, rolls the transport and reports the track's level before and after
-- Kelo, then saves. Arguments come as globals: session_folder, and Kelo's
-- plug-in type ("VST3" or "LV2") and name or URI: plugin_type, plugin_name.
local session = create_session (session_folder, "kelo", 48000)
assert (session, "no session")

local ok, failure = pcall (function ()
    local track = session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true):front ()
    local noise = ARDOUR.LuaAPI.new_luaproc (session, "ACE Noise")
    assert (not noise:isnil (), "no noise generator")
    track:add_processor_by_index (noise, 0, nil, true)

    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (500000)
    track:peak_meter ():reset_max ()
    ARDOUR.LuaAPI.usleep (500000)
    print ("level-before-kelo", track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))

    local kelo = ARDOUR.LuaAPI.new_plugin (session, plugin_name, ARDOUR.PluginType[plugin_type], "")
    assert (not kelo:isnil (), "Kelo not found")
    assert (track:add_processor_by_index (kelo, 1, nil, true) == 0, "Kelo not inserted")
    ARDOUR.LuaAPI.usleep (300000)
    track:peak_meter ():reset_max ()
    ARDOUR.LuaAPI.usleep (700000)
    print ("level-after-kelo", track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))
    print ("rolling", session:transport_rolling ())

    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (200000)
    session:save_state ("", false, false, false, false, false)
end)

print ("created", ok, failure)
close_session ()
