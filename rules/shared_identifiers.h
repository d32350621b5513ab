// Identifiers that several rules name: a later rule rewrites the pairing of an earlier one.
#pragma once

#include <string>
#include <vector>

#include "rules/config_pair.h"

// The warning lines for the identifiers that more than one rule names, in the order in
// which the rules first name them: one line per identifier, with each rule's line number
// and both identifiers, for the first 10; then one line with the count of the others.
// No line when no identifier is shared.
std::vector<std::string> shared_identifier_warnings(const ConfigPairs& config_pairs);
