# The sources of the conversion core, from the bottom floor up to the
# per-file sequence, relative to the project's root: the one list that the
# library vokcore and the web page's module are built from. Their one public
# header is include/vok/core.h; the core's other headers are for its own
# sources (and its unit tests) alone.
set(VOK_CORE_SOURCES
  text/format.cpp
  events/event.cpp
  events/order.cpp
  smf/midout.cpp
  smf/syx.cpp
  smf/track.cpp
  wrk/wrkfile.cpp
  wrk/blocks.cpp
  wrk/stops.cpp
  wrk/passes.cpp
  wrk/settings_pass.cpp
  wrk/tempo_map_pass.cpp
  wrk/track_pass.cpp
  wrk/escape.cpp
  wrk/listing.cpp
  wrk/listing_writer.cpp
  core/convert.cpp
  core/chunk_lengths.cpp
  core/result_lines.cpp
  core/memory_io.cpp
)
