/*
 * Adapts an OstrelReader to the Cardholder interface: each person action and each query is passed
 * straight to the reader, and the reader's shown-observer points at notifyChange() while this
 * object exists.
 */
#include "sim/ostrel/ostrel_cardholder_reader.h"

namespace sim {

OstrelSimReader::OstrelSimReader(std::shared_ptr<OstrelReader> reader) : reader_(std::move(reader)) {
  // The name is taken once from the device's local name.
  name_ = reader_->device()->config().localName;
  // The lambda captures this; the destructor clears the observer.
  reader_->setShownObserver([this] { notifyChange(); });
}

// The reader may outlive this person: it tells no one from now on.
OstrelSimReader::~OstrelSimReader() { reader_->setShownObserver(nullptr); }

bool OstrelSimReader::presentCard(cards::CardEntry entry, const std::string& profile, std::string& why) {
  return reader_->presentCard(entry, profile, why);
}
void OstrelSimReader::removeCard() { reader_->removeCard(); }
void OstrelSimReader::keyPin(const std::string& digits) { reader_->keyPin(digits); }
void OstrelSimReader::cancelPin() { reader_->cancelPin(); }
std::string OstrelSimReader::displayText() const { return reader_->displayText(); }
std::vector<std::string> OstrelSimReader::printedLines() const { return reader_->printedText(); }

std::unique_ptr<OstrelSimReader> makeOstrelSimReader(const std::string& name, std::optional<std::string> identifier) {
  OstrelReader::Options options;
  options.name = name;
  options.identifier = std::move(identifier);
  // Clearing the card leaves no scripted card, so reads wait for presentCard().
  options.card.clear();
  return std::make_unique<OstrelSimReader>(OstrelReader::create(std::move(options)));
}

}  // namespace sim
