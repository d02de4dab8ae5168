// The CSV form of partition entries and tables.
//
// Reading: UTF-8 text split at LF, CR LF or CR; each line has environment
// variables expanded and is trimmed; empty lines and "#" comments are skipped;
// every other line is one partition "Name, Type, SubType, Offset, Size, Flags".
// Partitions without an offset are placed after the previous one, and a
// negative size -E makes a partition reach up to address E.
//
// Writing: the header lines and one row per partition. There is no quoting,
// so a name that would not read back as written is refused, not written.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parttool/constants.h"
#include "parttool/definition.h"
#include "parttool/env_expand.h"
#include "parttool/errors.h"
#include "parttool/fields.h"
#include "parttool/keywords.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "parttool/text.h"

namespace parttable {

namespace {

constexpr std::size_t kFieldCount = 6;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Lines split at LF, CR LF and CR; a final line end does not open another line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Decimal, or "0x" and lowercase hex digits (after the sign) for base 16.
void appendNumber(std::string& out, int64_t value, int base) {
    char digits[24];
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) out += '-';
    if (base == 16) out += "0x";
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    out.append(digits, result.ptr);
}

// Why a name cannot stand in the first field of a CSV row and read back as
// written, or nothing when it can.
std::optional<std::string> unwritableNameReason(std::string_view name) {
    if (name.find(',') != std::string_view::npos) return "a comma would end the name's field";
    if (name.find_first_of("\r\n") != std::string_view::npos) return "a line break would end the row";
    if (name.starts_with('#')) return "a leading '#' would make the row a comment";
    if (trim(name).size() != name.size()) return "white space at either end would be trimmed away";
    if (const auto reference = firstVariableReference(name)) {
        return fmt::format("'{}' would be read as a reference to an environment variable", *reference);
    }
    return std::nullopt;
}

int64_t alignUp(int64_t value, int64_t alignment) {
    const int64_t remainder = value % alignment;
    return remainder == 0 ? value : value + alignment - remainder;
}

}  // namespace

PartitionDefinition PartitionDefinition::from_csv(std::string_view line, int line_no) {
    // The first six comma-separated fields, trimmed; missing ones are empty
    // and later ones are ignored.
    std::array<std::string_view, kFieldCount> fields{};
    std::string_view rest = line;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const std::size_t comma = rest.find(',');
        fields[i] = trim(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }

    PartitionDefinition entry;
    entry.line_no = line_no;
    entry.name = std::string(fields[0]);
    entry.type = parse_type(fields[1]);
    entry.subtype = parse_subtype(fields[2], *entry.type);
    entry.offset = parse_address(fields[3]);
    entry.size = parse_address(fields[4]);
    if (!entry.size) throw InputError("Size field can't be empty");
    std::string_view flags = fields[5];
    while (!flags.empty()) {
        const std::size_t colon = flags.find(':');
        const std::string_view flag = trim(flags.substr(0, colon));
        if (flag == FLAG_ENCRYPTED) {
            entry.encrypted = true;
        } else if (!flag.empty()) {
            throw InputError(fmt::format("CSV flag column contains unknown flag '{}'", flag));
        }
        flags = colon == std::string_view::npos ? std::string_view() : flags.substr(colon + 1);
    }
    return entry;
}

void PartitionDefinition::appendCsv(std::string& out) const {
    out += name;
    out += ',';
    if (type) {
        if (const auto typeName = keywordFor(typeKeywords(), *type)) {
            out += *typeName;
        } else {
            appendNumber(out, *type, 10);
        }
    }
    out += ',';
    if (type && subtype) {
        if (const auto subtypeName = keywordFor(subtypeKeywords(*type), *subtype)) {
            out += *subtypeName;
        } else {
            appendNumber(out, *subtype, 10);
        }
    }
    out += ',';
    if (offset) appendNumber(out, *offset, 16);
    out += ',';
    if (size) {
        if (*size % 0x100000 == 0) {
            appendNumber(out, *size / 0x100000, 10);
            out += 'M';
        } else if (*size % 0x400 == 0) {
            appendNumber(out, *size / 0x400, 10);
            out += 'K';
        } else {
            appendNumber(out, *size, 16);
        }
    }
    out += ',';
    // The flags in bit order, joined by ":"; "encrypted" is the only one.
    if (encrypted) out += FLAG_ENCRYPTED;
}

std::string PartitionDefinition::to_csv() const {
    std::string out;
    appendCsv(out);
    return out;
}

PartitionTable PartitionTable::from_csv(std::string_view text, const Run& run) {
    if (const auto bad = firstInvalidUtf8(text)) {
        throw InputError(fmt::format("CSV input is not valid UTF-8 (byte 0x{:02x} at offset {})",
                                     static_cast<unsigned char>(text[*bad]), *bad));
    }
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());

    PartitionTable table;
    const std::vector<std::string_view> lines = splitLines(text);
    table.entries_.reserve(lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const int lineNo = static_cast<int>(index + 1);
        ExpandedLine expanded;
        std::string_view line = lines[index];
        if (line.find('$') != std::string_view::npos) {
            expanded = expandEnvironmentVariables(line, run.environment);
            line = expanded.text;
        }
        line = trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        // A reference to a variable that is not set is refused wherever it
        // stands, rather than becoming part of a name or a number.
        if (!expanded.unset.empty()) throw InputError(fmt::format("unknown variable '{}'", expanded.unset.front()));
        try {
            table.append(PartitionDefinition::from_csv(line, lineNo));
        } catch (const InputError& error) {
            throw InputError(fmt::format("Error at line {}: {}", lineNo, error.what()));
        } catch (const std::exception&) {
            run.critical(fmt::format("Unexpected error parsing CSV line {}: {}", lineNo, line));
            throw;
        }
    }

    int64_t lastEnd = run.settings.offset_part_table + PARTITION_TABLE_SIZE;
    for (std::size_t index = 0; index < table.size(); ++index) {
        PartitionDefinition& entry = table[index];
        if (entry.offset && *entry.offset < lastEnd) {
            if (index == 0) {
                throw InputError(fmt::format("CSV Error: First partition offset {} overlaps end of partition table {}",
                                             hex(*entry.offset), hex(lastEnd)));
            }
            throw InputError(
                fmt::format("CSV Error: Partitions overlap. Partition at line {} sets offset {}. Previous partition "
                            "ends {}",
                            entry.line_no.value_or(0), hex(*entry.offset), hex(lastEnd)));
        }
        // Offsets and sizes come from 64-bit fields; keep the placement from
        // wrapping when they are absurd (validation refuses them afterwards).
        const auto outOfRange = [&entry] {
            return InputError(fmt::format("Error at line {}: Partition end is out of range", entry.line_no.value_or(0)));
        };
        if (!entry.offset) {
            const int64_t align = PartitionDefinition::alignment(*entry.type);
            if (lastEnd > INT64_MAX - align) throw outOfRange();
            entry.offset = alignUp(lastEnd, align);
        }
        if (*entry.size < 0) {
            int64_t size = 0;
            if (__builtin_sub_overflow(int64_t{0}, *entry.size, &size) ||
                __builtin_sub_overflow(size, *entry.offset, &size)) {
                throw outOfRange();
            }
            entry.size = size;
        }
        if (__builtin_add_overflow(*entry.offset, *entry.size, &lastEnd)) throw outOfRange();
    }
    return table;
}

std::string PartitionTable::to_csv() const {
    std::string out = "# Partition Table\n# Name, Type, SubType, Offset, Size, Flags\n";
    out.reserve(out.size() + entries_.size() * 48);
    for (const PartitionDefinition& entry : entries_) {
        if (const auto reason = unwritableNameReason(entry.name)) {
            throw InputError(fmt::format("Partition name '{}' cannot be written as CSV: {}", printable(entry.name),
                                         *reason));
        }
        entry.appendCsv(out);
        out += '\n';
    }
    return out;
}

}  // namespace parttable
