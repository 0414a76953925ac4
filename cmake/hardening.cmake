# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags (dpkg-buildflags with hardening=+all, and the
# stack clash and control-flow protection newer dpkg adds) for the builds
# that ship: position-independent executables, fortified libc calls, the
# stack protector, read-only relocations bound at start-up. Sanitizer and
# fuzz builds keep their own instrumentation, and a Debug build (-O0) has no
# fortified calls to make.
option(FWUPGRADE_HARDENING "Build optimised programs with the distribution's hardening flags" ON)

string(TOLOWER "${CMAKE_BUILD_TYPE}" fw_build_type)
if(FWUPGRADE_HARDENING AND fw_sanitize MATCHES "^(off|false|no|0|)$" AND NOT FWUPGRADE_FUZZ
   AND NOT fw_build_type STREQUAL "debug")
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    # -U first: a compiler that defines its own level would warn of the redefinition.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                        -fstack-clash-protection -Wformat -Werror=format-security)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        add_compile_options(-fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        add_compile_options(-mbranch-protection=standard)
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
