// Looking up a chip class's stub image among the generated records.
#include "stub/images/stub_image.h"

namespace stub {

const StubImageRecord* findStubImage(std::string_view chip) {
    for (const auto& record : stubImageRecords())
        if (record.chip == chip)
            return &record;
    return nullptr;
}

}  // namespace stub
