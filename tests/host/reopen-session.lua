-- Opens the saved session in a new process, reports whether Kelo is back and
-- active, removes it and saves. Arguments come as globals: session_folder.
local session = load_session (session_folder, "kelo")
assert (session, "no session")

local ok, failure = pcall (function ()
    local track = session:route_by_name ("Track")
    assert (not track:isnil (), "no track")
    local kelo = track:nth_plugin (1)
    print ("reopened", not kelo:isnil () and kelo:display_name (), not kelo:isnil () and kelo:active ())
    assert (track:remove_processor (kelo, nil, true) == 0, "Kelo not removed")
    session:save_state ("", false, false, false, false, false)
    print ("removed", track:nth_plugin (1):isnil ())
end)

print ("reopened-ok", ok, failure)
close_session ()
