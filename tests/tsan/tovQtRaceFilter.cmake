# tov_filter_qt_races(<target>): in a ThreadSanitizer build, links into the GUI test program
# <target> the hook that drops the detector's reports about Qt's own memory (tovQtRaceFilter.cpp),
# so that every report about our code still fails the test.
set(TOV_QT_RACE_FILTER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/tovQtRaceFilter.cpp)
function(tov_filter_qt_races target)
  if(TOV_SANITIZE MATCHES "thread")
    target_sources(${target} PRIVATE ${TOV_QT_RACE_FILTER_SOURCE})
  endif()
endfunction()
