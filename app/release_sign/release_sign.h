// tovik-release-sign: signs the releases of an update server's root folder.
//
//     tovik-release-sign --key KEY ROOT
//
// ROOT is laid out as the server serves it (a request path names the file
// of the same relative path below ROOT). For every "current_version.json"
// below ROOT the tool gives each file entry with a "downloadUrl" a "sha256"
// member, the SHA-256 digest of the file that the address's path names
// below ROOT, rewrites the manifest atomically (JSON indented by two
// spaces, members in their order, a line feed at the end), and then writes
// the Ed25519 signature of the rewritten bytes beside it as
// "current_version.json.sig" (release_signature.h). A "downloadUrl" is an
// absolute address ("https://host/live/.../file.bin", the path taken after
// the host) or begins with the release server's placeholder "{{server}}"
// (tovik-release-server puts its own address there; the rest is the path).
//
// KEY is an Ed25519 private key in PEM, as `openssl genpkey -algorithm
// ed25519` writes it. Every manifest is checked before any is written: an
// entry whose file is missing, an address whose path could leave ROOT, a
// "notBefore" that is not an RFC 3339 time or a manifest the updater cannot
// read is refused (status 2), and then nothing is written at all.
#pragma once

#include <string>
#include <vector>

#include "support/errors.h"
#include "support/tool.h"

namespace app::release_sign {

inline constexpr std::string_view kProgramName = "tovik-release-sign";

class SignError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Signing error"; }
    support::Severity severity() const override { return support::Severity::Fatal; }
};

// The tool's entry point (argv without the program name).
void main(const std::vector<std::string>& argv, const support::ToolContext& context);

}  // namespace app::release_sign
