// The commands that only read: summary (text or JSON), dump and get_field.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "efuse/coding.h"
#include "efuse/operations.h"
#include "support/digest.h"

namespace efuse {

namespace {

// "identity" -> "Identity fuses:"
std::string categoryTitle(std::string_view category) {
    std::string title(category);
    std::replace(title.begin(), title.end(), '_', ' ');
    if (!title.empty()) title[0] = char(title[0] - ('a' <= title[0] && title[0] <= 'z' ? 'a' - 'A' : 0));
    if (title == "Efuse") title = "eFuse";
    if (title == "Vdd spi") title = "VDD_SPI";
    if (title == "Wdt") title = "Watchdog";
    if (title == "Usb") title = "USB";
    return title + " fuses:";
}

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
        entry["readable"] = !field.readProtected();
        entry["writeable"] = !field.writeProtected();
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
            const std::string value = field.text();
            if (value.size() > 32) {
                sink.outLine(fmt::format("{}\n   = {} {}", head, value, field.protection()));
            } else {
                sink.outLine(fmt::format("{} = {} {}", head, value, field.protection()));
            }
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
    const EfuseField& field = requireField(efuses, args.get<std::string>("name"));
    context.sink.outLine(field.text());
}

}  // namespace efuse
