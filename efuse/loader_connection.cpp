// A loader object of the link as the eFuse tool's connection.
#include "efuse/connection.h"

#include "loader/esp_loader.h"

namespace efuse {

// esp_ is taken from owned_ after the move, so owned_ must be declared before esp_ in the class.
LoaderConnection::LoaderConnection(std::unique_ptr<loader::ESPLoader> owned, std::shared_ptr<support::Clock> clock)
    : owned_(std::move(owned)), esp_(owned_.get()), clock_(std::move(clock)) {}

// owned_ stays empty here; the caller keeps the loader alive for as long as this connection is
// used.
LoaderConnection::LoaderConnection(loader::ESPLoader& borrowed, std::shared_ptr<support::Clock> clock)
    : esp_(&borrowed), clock_(std::move(clock)) {}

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
    clock_->sleep(seconds);
}

support::OutputSink& LoaderConnection::sink() const {
    return esp_->sink();
}

void LoaderConnection::close() {
    // A borrowed loader's port is left open, since its owner may still need it.
    if (owned_ && owned_->port()) owned_->port()->close();
}

}  // namespace efuse
