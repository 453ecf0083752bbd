// Connects the index engine to the data files: production indexes open with their table.
#pragma once

namespace dbf {

void RegisterIndexEngine();

}  // namespace dbf
