# Writes the catalog of the driver package: the SHA-256 digest of each package file, one
# line each in the form `sha256sum --check` reads, with the file's path in the package.
#   cmake -DINF=... [-DDRIVER=...] -DOUTPUT=... -P package_catalog.cmake
# DRIVER is the driver file (on Linux the nimbrova-adapter executable); a build without
# one lists the INF alone.
file(SHA256 "${INF}" inf_digest)
set(catalog "${inf_digest}  nimbrova.inf\n")
if(DRIVER)
  file(SHA256 "${DRIVER}" driver_digest)
  string(APPEND catalog "${driver_digest}  arm64/nimbrova.sys\n")
endif()
# Rewritten only when it changes, so that what embeds it is not rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL catalog)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${catalog}")
