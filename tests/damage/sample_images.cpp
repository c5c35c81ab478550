/*
 * Builds each database in a temporary directory, reads its files into memory as an image and hands
 * out a reference to that one static copy. A failed build throws, which leaves the static
 * uninitialised, so the next call tries again.
 */
#include "tests/damage/sample_images.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/sampledb/record_fill.h"
#include "tools/sampledb/sample_database.h"

const DatabaseImage& sample_image() {
  static const DatabaseImage image = [] {
    TempDir dir;
    std::string failed = write_sample_database(dir.path());
    if (!failed.empty()) throw std::runtime_error("sample database: " + failed);
    return read_database_image(dir.path());
  }();
  return image;
}

const DatabaseImage& grown_image() {
  static const DatabaseImage image = [] {
    struct Growth {
      FileNumber file;
      TextField key;
      long first_key;
      int count;
      TextField spread;  // a duplicate-key field, or width 0
    };
    const Growth growth[] = {
        {sample::inventory_file, {0, 6}, 2000, 260,
         {sample::inventory_description_position, sample::inventory_description_width}},
        {sample::customer_file, {0, 6}, 5000, 120,
         {sample::customer_city_position, sample::customer_city_width}},
        {sample::vendor_file, {0, 4}, 3000, 70, {0, 0}},
    };
    std::vector<RecordBatch> batches = sample_batches();
    for (const Growth& g : growth)
      for (RecordBatch& batch : batches) {
        if (batch.data_file != g.file) continue;
        // A copy, not a reference: push_back below may move the records and leave a reference
        // dangling.
        const RecordImage model = batch.records.front();
        const std::size_t before = batch.records.size();
        for (int i = 0; i < g.count; ++i) {
          RecordImage record = model;
          put_number(record, g.key, g.first_key + i);
          // Multiplying by 37 modulo 101 scatters neighbours: i = 1, 2, 3 give "GROWN 37 1",
          // "GROWN 74 2" and "GROWN 10 3", so the new keys do not arrive in order.
          if (g.spread.width != 0)
            put_text(record, g.spread, "GROWN " + std::to_string((i * 37) % 101) + " " + std::to_string(i));
          batch.records.push_back(record);
          // Releases the added records 5, 34, 63 and so on, named by their place in the whole
          // batch, hence before + i.
          if (i % 29 == 5) batch.released.push_back(before + static_cast<std::size_t>(i));
        }
      }
    TempDir dir;
    std::string failed = build_database(dir.path(), sample_layout(), batches);
    if (!failed.empty()) throw std::runtime_error("grown sample database: " + failed);
    return read_database_image(dir.path());
  }();
  return image;
}
