# Every library found here is installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Voice: Opus for the codec, PortAudio for the devices.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
# Video: OpenH264 and libvpx for the codecs, libyuv for colour conversion and scaling.
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(libyuv INTERFACE)
target_include_directories(libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(libyuv INTERFACE ${LIBYUV_LIBRARY})
# Capture: screens and windows through X11 (XRandR, XShm, XComposite), MJPEG cameras through
# libjpeg-turbo; V4L2 is the kernel's own header.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XCOMPOSITE REQUIRED IMPORTED_TARGET xcomposite)

find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
add_library(tl_expected INTERFACE)
target_include_directories(tl_expected SYSTEM INTERFACE ${TL_EXPECTED_INCLUDE_DIR})

include(cmake/Blake3.cmake)
include(cmake/Toolkit.cmake)

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# QUIC: ngtcp2 1.11 and its GnuTLS crypto helper (bookworm-backports), over GnuTLS 3.7.
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
pkg_check_modules(NGTCP2_GNUTLS REQUIRED IMPORTED_TARGET libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)

# Asio, standalone (no Boost): the network runtime's event loop, timers and sockets.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)
if(QV_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ warns that the thread sanitizer does not model the fences around Asio's handler calls;
  # Asio hands work between threads through mutexes, which it does model.
  target_compile_options(asio INTERFACE -Wno-tsan)
endif()

# The mailbox lanes' HTTPS client: libcurl built over OpenSSL.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# The tests' mailbox service: cpp-httplib's HTTPS server, with OpenSSL for its certificates.
if(QV_BUILD_TESTS OR QV_BUILD_BENCH)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
endif()

# Browser media: SRTP and SRTCP.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
