# The report of a day across the Europe/Berlin autumn change (TZ=Europe/Berlin from the test),
# a round every ten minutes, the clock also set back an hour by NTP at 10:00 CET: in headless
# chromium, the head gives the true first and last round and both steps, each chart gets its
# points in time order with a mark at each step, and no gap band.
#   cmake -DZELHOST=... -DEMULATOR=... -DPLUGIN=... -DDATA=... -DWORK=... -DCHROMIUM=... -P
include(${CMAKE_CURRENT_LIST_DIR}/Browser.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/site.json
     "{\"plugin\": \"${PLUGIN}\", \"devices\": [{\"type\": \"rvt2600\", \"data_id\": 200,"
     " \"settings\": {\"full_refresh_s\": 1000000, \"acSetting\": [{\"data_id\": 201}], \"dcSetting\": [{\"data_id\": 202}],"
     " \"rcSetting\": {}}}]}")

# Site B's model query and first round (11 lines), then its second round (5 lines) again and
# again, each ten minutes after the one before (without a full refresh, whose requests the
# replay does not answer).
file(STRINGS ${DATA}/site-b.replay lines REGEX "^[0-9]")
list(SUBLIST lines 0 11 first)
list(SUBLIST lines 11 5 round)
list(JOIN round "\n" round)
# From 2026-01-01 00:00 CET to 2026-10-24 12:00 CEST.
set(replay "poll +25614000\n")
list(JOIN first "\n" text)
string(APPEND replay "${text}\n")
foreach(k RANGE 1 158)
  if(k EQUAL 139)  # 10:00 CET: NTP sets the clock back an hour
    string(APPEND replay "poll -3600\n")
  endif()
  string(APPEND replay "+598\n${round}\n")
endforeach()
file(WRITE ${WORK}/day.replay "${replay}")
zelhost(--config ${WORK}/site.json --replay ${WORK}/day.replay --history ${WORK}/day.db)
zelhost(--history ${WORK}/day.db --report ${WORK}/day.html)
dump_dom(${WORK}/day.html dom)
file(WRITE ${WORK}/day.dom.html "${dom}")
screenshot(${WORK}/day.html ${WORK}/day.png 1400,1400)
expect_no_errors("${dom}")

# The true first and last round, as the local time they were saved at.
result("${dom}" data-first-round first)
result("${dom}" data-last-round last)
if(NOT first STREQUAL "2026-10-24 12:00:00" OR NOT last STREQUAL "2026-10-25 12:20:00")
  message(SEND_ERROR "first and last round: '${first}', '${last}'")
endif()
# Both steps: the autumn change (-3600 s, the instants going on) and NTP's (back from 10:00 to
# 09:10, -3000 s), each seen by the three units.
result("${dom}" data-steps steps)
if(NOT steps STREQUAL "2")
  message(SEND_ERROR "steps: '${steps}', expected 2")
endif()
foreach(text "from 2026-10-25 02:50:00 [+]02:00 to 2026-10-25 02:00:00 [+]01:00 [(]-3600 s"
             "from 2026-10-25 10:00:00 [+]01:00 to 2026-10-25 09:10:00 [+]01:00 [(]-3000 s")
  if(NOT dom MATCHES "<p id=\"steps\">[^<]*${text}")
    message(SEND_ERROR "the head does not say \"${text}\"")
  endif()
endforeach()
# Site B's five charts, each drawn, its points in time order, a mark at each step; no gap.
expect_count("${dom}" "<div class=\"uplot" 5 "charts")
expect_count("${dom}" "<canvas" 5 "canvases")
expect_count("${dom}" "data-ascending=\"false\"" 0 "series out of time order")
count_matches("${dom}" "data-ascending=\"true\"" series)
if(series LESS 5)
  message(SEND_ERROR "only ${series} series drawn")
endif()
points("${dom}" "202-output" "v" n)
if(NOT n STREQUAL "159")
  message(SEND_ERROR "202-output v: '${n}' points, expected 159")
endif()
result("${dom}" data-step-marks marks)
if(NOT marks STREQUAL "10")
  message(SEND_ERROR "step marks: '${marks}', expected 2 on each of 5 charts")
endif()
expect_count("${dom}" "class=\"gap-band\"" 0 "gap bands")
