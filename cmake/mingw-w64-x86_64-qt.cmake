# Cross-build of the whole client for 64-bit Windows against the prebuilt SDK (Qt 6.4, QCoro,
# OpenSSL, GoogleTest for mingw-w64; scripts/windows-sdk unpacks it). Unlike the host-only
# build the programs link the SDK's DLLs, so the C++ runtime is the SDK's DLL too: one copy of
# it on either side of every Qt call that may throw or hand over a std:: object.
if(NOT NORVI_WINDOWS_SDK)
  set(NORVI_WINDOWS_SDK "$ENV{NORVI_WINDOWS_SDK}")
endif()
if(NOT EXISTS "${NORVI_WINDOWS_SDK}/cmake/mingw-w64-x86_64-posix.cmake")
  message(FATAL_ERROR "NORVI_WINDOWS_SDK ('${NORVI_WINDOWS_SDK}') is not the Windows SDK: run scripts/build windows")
endif()
set(NORVI_WINDOWS_SDK "${NORVI_WINDOWS_SDK}" CACHE PATH "The Windows cross SDK")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVI_WINDOWS_SDK)
include("${NORVI_WINDOWS_SDK}/cmake/mingw-w64-x86_64-posix.cmake")
list(APPEND CMAKE_PREFIX_PATH "${NORVI_WINDOWS_SDK}")

# Unicode Win32 API and no min/max macros from windows.h.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
# GCC 12's -Wrestrict and -Wmaybe-uninitialized misfire inside optimised libstdc++ code.
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -Wno-restrict -Wno-maybe-uninitialized")

# Test programs run through wine, each finding the SDK's DLLs and plugins through WINEPATH.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine-prefix")
