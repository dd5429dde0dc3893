# The sources of the conversion core, from the state at the bottom up to the
# per-file sequence, relative to the project's root: the one list that the
# library vokcore and the web page's module are built from.
set(VOK_CORE_SOURCES
  state/state.cpp
  smf/midout.cpp
  smf/syx.cpp
  smf/track.cpp
  events/event.cpp
  events/order.cpp
  wrk/wrkfile.cpp
  wrk/blocks.cpp
  wrk/stops.cpp
  wrk/settings_pass.cpp
  wrk/tempo_map_pass.cpp
  wrk/track_pass.cpp
  wrk/listing.cpp
  core/convert.cpp
  core/chunk_lengths.cpp
  core/memory_io.cpp
)
