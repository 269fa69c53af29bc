// JSON: one strict pull reader with positions, a table-driven record decoder on top of it, a
// generic value type and one writer. This header brings in all four; each has its own header with
// its contract:
//   - orvel/json_value.h: `Value` and the texts that show values in messages;
//   - orvel/json_reader.h: `Reader`, its fixed message texts and nesting limit;
//   - orvel/json_writer.h: `Writer` and `to_text`;
//   - orvel/json_record.h: `Record` tables, `Decode`/`Encode`, `from_json`, `to_json`,
//     `from_value`.
#pragma once

#include "orvel/json_reader.h"
#include "orvel/json_record.h"
#include "orvel/json_value.h"
#include "orvel/json_writer.h"
