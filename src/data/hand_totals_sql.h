// The SQL of hand_totals, the journal's sums per day, caller and kind: the table, its sums made
// from the whole journal, and the statements that add one hand to them or take it out, all built
// from one list of its columns.
#pragma once

#include <string>

namespace karvel::host {

// The table, a trigger for each way a hand changes, and the sums of the hands already there: the
// step to schema version 5, as released.
std::string handTotalsTableWithTriggersSql();

// The sums of every hand in the journal, as one INSERT ... SELECT into an empty hand_totals.
std::string handTotalsFromJournalSql();

// The statements the store runs next to each write of a hand, in the write's own transaction, for
// the hand ?1 as it stands in the journal: added once it is written, taken out before it changes.
// A hand is only ever changed while open, so taking out reads the hand only while it is open, and
// a change that finds it no longer open takes out nothing. Built once.
const std::string& addHandToTotalsSql();
const std::string& takeHandOutOfTotalsSql();

}  // namespace karvel::host
