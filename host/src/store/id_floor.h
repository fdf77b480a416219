// The id a new row takes. SQLite gives a new row the highest id there is
// plus one, so a prune that deleted the newest rows would see their ids
// taken again, by other calls: a central store that holds (or held) the
// pruned ones under those ids would refuse the new ones, or take them for
// the pruned ones it keeps out. A prune that deletes notes the highest id
// it deleted in store_meta (`<table>_id_floor`); a new row's id is above
// it while no row is.
#pragma once

// SQL for the id of a new row of TABLE (a literal), NULL (SQLite's own
// choice) where no prune deleted the newest rows.
#define SMDR_NEXT_ID(TABLE) \
  "(SELECT CAST(value AS INTEGER) + 1 FROM store_meta WHERE key = '" TABLE \
  "_id_floor' AND CAST(value AS INTEGER) >= coalesce((SELECT max(id) FROM " TABLE "), 0))"
