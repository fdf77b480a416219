# The Win32 cross build: PCRE2 and toml++ for mingw-w64 (filled in by the
# Win32 step). Without them the module is left out of that build.
set(SMDR_DESCRIBED_WIN32 OFF)
