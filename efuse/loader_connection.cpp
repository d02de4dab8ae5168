// A loader object of the link as the eFuse tool's connection.
#include "efuse/connection.h"

#include "loader/esp_loader.h"

namespace efuse {

// Forwards register access, waiting and output to one loader, owned or borrowed, through esp_.
// That pointer is taken from owned_, so owned_ must be initialised first.
LoaderConnection::LoaderConnection(std::unique_ptr<loader::ESPLoader> owned)
    : owned_(std::move(owned)), esp_(owned_.get()) {}

// The loader must outlive this object; owned_ stays empty.
LoaderConnection::LoaderConnection(loader::ESPLoader& borrowed) : esp_(&borrowed) {}

LoaderConnection::~LoaderConnection() = default;

std::string LoaderConnection::CHIP_NAME() const {
    return esp_->CHIP_NAME();
}

uint32_t LoaderConnection::read_reg(uint32_t address) {
    return esp_->read_reg(address);
}

void LoaderConnection::write_reg(uint32_t address, uint32_t value) {
    esp_->write_reg(address, value);
}

void LoaderConnection::wait(double seconds) {
    esp_->link().clock->sleep(seconds);
}

support::OutputSink& LoaderConnection::sink() const {
    return esp_->sink();
}

void LoaderConnection::close() {
    // Closes only an owned loader's port; a borrowed one stays open for its owner.
    if (owned_ && owned_->port()) owned_->port()->close();
}

}  // namespace efuse
