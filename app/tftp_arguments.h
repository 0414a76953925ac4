// The TFTP options of the command line, given before the operation word:
//   --tftp-retries N     resend an unanswered datagram up to N times
//   --tftp-timeout MS    first wait for an answer (it doubles on each resend)
//   --tftp-blksize N     ask the router for blocks of N bytes (RFC 2348)
//   --tftp-windowsize N  ask it to take N blocks per ACK (RFC 7440)
//   --tftp-tsize         tell it the image's size (RFC 2349)
// ("--tftp-retries=N" is taken too.)
#pragma once

#include <string>
#include <vector>

#include "tftp/tftp_options.h"

namespace fw {

// Takes the option at args[*at] (with its value) into `options` and moves
// *at past it; false, *at unmoved, when args[*at] is no TFTP option. A value
// that is missing or out of range sets `error` (and takes the option).
bool TakeTftpOption(const std::vector<std::string>& args, size_t* at, TftpOptions* options,
                    std::string* error);

}  // namespace fw
