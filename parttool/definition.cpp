// Checks, flags and comparisons of one partition entry.
#include "parttool/definition.h"

#include <fmt/format.h>

#include "parttool/constants.h"
#include "parttool/errors.h"
#include "parttool/keywords.h"
#include "parttool/run.h"
#include "parttool/text.h"

namespace parttable {

// Checks one partition entry before it is used, and answers small questions about its flags and
// equality. verify() is the full check: it tests presence and alignment, then calls
// checkBinaryRanges(), which also stands on its own for callers that need just the field widths.
// Broken rules are thrown as ValidationError, while a suspicious name merely produces a warning
// through the run. That warning comes last, so it is issued for entries that have passed the other
// checks.
int64_t PartitionDefinition::alignment(int64_t type) { return type == APP_TYPE ? 0x10000 : 4; }

// The source line number is left out as well, so entries at different CSV lines can be equal. Two
// absent fields count as equal, but an absent field differs from any number, even 0.
bool operator==(const PartitionDefinition& a, const PartitionDefinition& b) {
    return a.name == b.name && a.type == b.type && a.subtype == b.subtype && a.offset == b.offset && a.size == b.size;
}

std::vector<std::string> PartitionDefinition::get_flags_list() const {
    std::vector<std::string> flags;
    if (encrypted) flags.emplace_back(FLAG_ENCRYPTED);
    return flags;
}

void PartitionDefinition::checkBinaryRanges() const {
    // All four presence tests come before the range tests, because reading an empty optional with
    // * is undefined.
    if (!type) throw ValidationError(name, "Type field is not set");
    if (!subtype) throw ValidationError(name, "Subtype field is not set");
    if (!offset) throw ValidationError(name, "Offset field is not set");
    if (!size) throw ValidationError(name, "Size field is not set");
    if (*type < 0 || *type > 0xFF) throw ValidationError(name, fmt::format("Type {} does not fit in one byte", *type));
    if (*subtype < 0 || *subtype > 0xFF) {
        throw ValidationError(name, fmt::format("Subtype {} does not fit in one byte", *subtype));
    }
    if (*offset < 0 || *offset > 0xFFFFFFFF) {
        throw ValidationError(name, fmt::format("Offset {} is outside the 32-bit address range", hex(*offset)));
    }
    if (*size < 0 || *size > 0xFFFFFFFF) {
        throw ValidationError(name, fmt::format("Size {} is outside the 32-bit range", hex(*size)));
    }
}

void PartitionDefinition::verify(const Run& run) const {
    // These tests repeat those in checkBinaryRanges() because type and offset are dereferenced for
    // the alignment before that call.
    if (!type) throw ValidationError(name, "Type field is not set");
    if (!subtype) throw ValidationError(name, "Subtype field is not set");
    if (!offset) throw ValidationError(name, "Offset field is not set");
    const int64_t align = alignment(*type);
    // For example, 0x18000 leaves 0x8000 when divided by 0x10000, so it is refused for an app but
    // accepted for a data entry, which needs multiples of 4.
    if (*offset % align != 0) {
        throw ValidationError(name, fmt::format("Offset {} is not aligned to {}", hex(*offset), hex(align)));
    }
    if (!size) throw ValidationError(name, "Size field is not set");
    if (run.settings.secure && *size % align != 0) {
        throw ValidationError(name, fmt::format("Size {} is not aligned to {}", hex(*size), hex(align)));
    }
    checkBinaryRanges();

    const auto typeByName = findKeyword(typeKeywords(), name);
    if (typeByName && *typeByName != *type) {
        run.critical(fmt::format("WARNING: Partition has name '{}' which is a partition type, but does not match "
                                 "this partition's type ({}). Mistake in partition table?",
                                 name, hex(*type)));
    }
    // Both sides are optionals. An entry named "nvs" with type 0 finds no such app keyword, and
    // the empty result differs from the set subtype, so it warns; "ota_0" with type 0 and subtype
    // 0x10 stays silent.
    if (isAnySubtypeKeyword(name) && findKeyword(subtypeKeywords(*type), name) != subtype) {
        run.critical(fmt::format("WARNING: Partition has name '{}' which is a partition subtype, but this partition "
                                 "has non-matching type {} and subtype {}. Mistake in partition table?",
                                 name, hex(*type), hex(*subtype)));
    }
}

}  // namespace parttable
