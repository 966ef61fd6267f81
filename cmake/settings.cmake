# Build-time settings that name outside parties. Test and demo builds replace them; the
# defaults are the shipped values.
set(KESTRIX_RELEASE_SERVER "https://releases.corvane.example" CACHE STRING "release server origin")
set(KESTRIX_RELEASE_PUBKEY "0b6190d8897bd9318be456904c8d45601711b290e480bcf96a2621be27bc2943" CACHE STRING
    "release verifying key, 64 hex characters")
set(KESTRIX_COMPANION_API "https://api.skarnet.corvane.example" CACHE STRING
    "usage-report server origin of the first companion")
set(KESTRIX_CA_FILE "" CACHE STRING "PEM file trusted instead of the system store (empty: system store)")
option(KESTRIX_AUTOMATION "Honour --automation so WebKit's WebDriver can drive the window" OFF)

if(NOT KESTRIX_RELEASE_PUBKEY MATCHES "^[0-9a-fA-F]*$")
  message(WARNING "KESTRIX_RELEASE_PUBKEY is not hexadecimal; the launcher will report it corrupt")
endif()
