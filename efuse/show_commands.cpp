// The commands that only read: summary (text or JSON), dump and get_field.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "efuse/coding.h"
#include "efuse/field_units.h"
#include "efuse/mac_crc.h"
#include "efuse/operations.h"
#include "support/digest.h"

namespace efuse {

namespace {

// "identity" -> "Identity fuses:"
std::string categoryTitle(std::string_view category) {
    std::string title(category);
    std::replace(title.begin(), title.end(), '_', ' ');
    // Raises an ASCII a-z first letter by the fixed distance of 32 ('i' 105 becomes 'I' 73) and
    // leaves any other first character as it is.
    if (!title.empty()) title[0] = char(title[0] - ('a' <= title[0] && title[0] <= 'z' ? 'a' - 'A' : 0));
    // The exceptions match the text as already changed above, so vdd_spi is compared as "Vdd spi";
    // moved ahead of those steps they would no longer match.
    if (title == "Efuse") title = "eFuse";
    if (title == "Vdd spi") title = "VDD_SPI";
    if (title == "Wdt") title = "Watchdog";
    if (title == "Usb") title = "USB";
    return title + " fuses:";
}

// Lists each category once, in the order in which the fields first show it. The views borrow the
// definitions' text and must not outlive it.
std::vector<std::string_view> categories(const EfuseFieldSet& efuses) {
    std::vector<std::string_view> order;
    for (const EfuseField& field : efuses.fields()) {
        if (std::find(order.begin(), order.end(), field.def().category) == order.end()) {
            order.push_back(field.def().category);
        }
    }
    return order;
}

nlohmann::json jsonValue(const EfuseField& field) {
    if (field.readProtected()) return nullptr;
    if (auto number = unitNumber(field.def(), field.get())) return *number;
    if (field.def().unit != FieldUnit::None) return unitText(field.def(), field.get());
    switch (field.def().type) {
        case FieldType::Flag:
            return field.get().asBool();
        case FieldType::Number:
            return field.get().asNumber();
        case FieldType::Mac:
            return field.text();
        case FieldType::Key:
        case FieldType::Bytes:
            break;
    }
    return support::hexDigits(field.get().bytes());
}

void printJson(const EfuseFieldSet& efuses, support::OutputSink& sink) {
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const EfuseField& field : efuses.fields()) {
        const FieldDef& def = field.def();
        nlohmann::ordered_json entry;
        entry["value"] = jsonValue(field);
        if (def.unit != FieldUnit::None) {
            if (!unitName(def).empty()) entry["unit"] = unitName(def);
            entry["raw"] = field.readProtected() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(field.get().asNumber());
        }
        if (def.name == kCpuFreqRatedField) {
            const auto mhz = ratedCpuFrequencyMHz(efuses);
            entry["rated_mhz"] = mhz ? nlohmann::ordered_json(*mhz) : nlohmann::ordered_json(nullptr);
        }
        if (auto crc = checkMacCrc(efuses, field)) {
            entry["crc"] = {{"stored", crc->stored}, {"computed", crc->computed}, {"matches", crc->matches()}};
        }
        entry["readable"] = !field.readProtected();
        entry["writeable"] = !field.writeProtected();
        auto bitOrNull = [](int bit) {
            return bit < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(bit);
        };
        entry["write_protect_bit"] = bitOrNull(def.writeProtectBit);
        entry["write_protect_bit_guessed"] = def.writeProtectGuessed;
        entry["read_protect_bit"] = bitOrNull(def.readProtectBit);
        entry["read_protect_bit_guessed"] = def.readProtectGuessed;
        entry["block"] = def.block;
        entry["word"] = def.word;
        entry["bit"] = def.bit;
        entry["width"] = def.width;
        entry["usable_width"] = field.usableWidth();
        static constexpr const char* kTypes[] = {"flag", "number", "mac", "key", "bytes"};
        entry["type"] = kTypes[static_cast<int>(def.type)];
        entry["category"] = def.category;
        entry["description"] = def.description;
        all[std::string(def.name)] = std::move(entry);
    }
    sink.outLine(all.dump(4));
}

// The value column of the summary: the value (in its unit, raw bits beside),
// for the factory MAC its CRC check, and for the rated-frequency flag the frequency.
std::string summaryValue(const EfuseFieldSet& efuses, const EfuseField& field) {
    std::string value = field.summaryText();
    if (field.name() == kCpuFreqRatedField) {
        if (auto mhz = ratedCpuFrequencyMHz(efuses)) value += fmt::format(" (rated for {} MHz)", *mhz);
    }
    if (auto crc = checkMacCrc(efuses, field)) {
        value += crc->matches() ? fmt::format(" (CRC 0x{:02x} matches)", crc->stored)
                                : fmt::format(" (stored CRC 0x{:02x}, computed CRC 0x{:02x}: they differ)",
                                              crc->stored, crc->computed);
    }
    return value;
}

}  // namespace

void summary(Connection&, const EfuseFieldSet& efuses, const support::cli::Args& args,
             const support::ToolContext& context) {
    support::OutputSink& sink = context.sink;
    if (args.get<std::string>("format") == "json") {
        printJson(efuses, sink);
        return;
    }
    const ChipDefs& chip = efuses.chip();
    sink.outLine(
        fmt::format("eFuses of the {} (name, block, description = value, readable/writeable):", chip.chipName));
    for (std::string_view category : categories(efuses)) {
        sink.outLine("");
        sink.outLine(categoryTitle(category));
        for (const EfuseField& field : efuses.fields()) {
            if (field.def().category != category) continue;
            const std::string head = fmt::format("{:<30} {:<8} {}", field.name(), chip.block(field.def().block)->name,
                                                 field.def().description);
            const std::string value = summaryValue(efuses, field);
            if (value.size() > 32) {
                sink.outLine(fmt::format("{}\n   = {} {}", head, value, field.protection()));
            } else {
                sink.outLine(fmt::format("{} = {} {}", head, value, field.protection()));
            }
        }
    }
    if (const EfuseField* mac = efuses.find(kFactoryMacField)) {
        if (auto crc = checkMacCrc(efuses, *mac); crc && !crc->matches()) {
            sink.outLine("");
            sink.outLine(fmt::format(
                "Note: the stored CRC of the factory MAC (MAC_CRC 0x{:02x}) is not the CRC-8 of its bytes (0x{:02x}). "
                "Some chips leave the factory like this; the MAC is shown as stored.",
                crc->stored, crc->computed));
        }
    }
    if (chip.style == ProgramStyle::Esp32) {
        const BlockDef& block1 = *chip.block(1);
        sink.outLine("");
        sink.outLine(fmt::format("Coding scheme of BLOCK1-3: {} ({} bits usable per block)",
                                 codingSchemeName(efuses.codingScheme()), usableBits(block1, efuses.codingScheme())));
    }
}

void dump(Connection&, const EfuseFieldSet& efuses, const support::cli::Args&, const support::ToolContext& context) {
    const ChipDefs& chip = efuses.chip();
    for (const BlockDef& block : chip.blocks) {
        // A block without an alias still fills the 18-column gap, so the addresses line up.
        std::string line =
            fmt::format("{:<8} {:<18} 0x{:08x}:", block.name,
                        block.alias.empty() ? "" : "(" + std::string(block.alias) + ")", chip.readAddress(block, 0));
        for (uint32_t word : efuses.blockWords(block.index)) line += fmt::format(" {:08x}", word);
        context.sink.outLine(line);
    }
    if (chip.style == ProgramStyle::Esp32) {
        context.sink.outLine(fmt::format("Coding scheme of BLOCK1-3: {}", codingSchemeName(efuses.codingScheme())));
    }
}

void get_field(Connection&, const EfuseFieldSet& efuses, const support::cli::Args& args,
               const support::ToolContext& context) {
    // requireField hands back a reference, so there is no missing-field case to handle here; the
    // bare text is printed without name or protection.
    const EfuseField& field = requireField(efuses, args.get<std::string>("name"));
    context.sink.outLine(field.text());
}

}  // namespace efuse
