/*
 * Reads a connected register's identity, registration, fiscal and licence data into one
 * DeviceValues, and reports whether the connection is open. query_device runs the reads as
 * separate steps, so an ordinary failure costs only the rest of its own step. A driver fault
 * leaves query_device at once, without a result. The steps share the driver's parameters: each
 * selects a kind of data, queries it, and must read the answer before the next query.
 */
#include "collector/device_query.h"

#include <string>

#include "collector/driver.h"
#include "collector/driver_abi.h"
#include "collector/fn_health.h"
#include "logging/logger.h"

namespace zerlin::collector {
using logging::logger_zerlin;
using settings::Document;

namespace {

constexpr const char* kNotSupported = "Не поддерживается в текущей версии драйвера";
constexpr int kMaxLicenceRecords = 1000;

Document read_licenses(Driver& d) {
  Document licenses = Document::object();
  d.set_param_int(fptr::PARAM_RECORDS_TYPE, fptr::RT_LICENSES);
  d.begin_read_records();
  // Kept in a local because it is set again before each read and before the end, so the loop does
  // not depend on what the calls in between leave in the parameters.
  const std::string records_id = d.get_param_str(fptr::PARAM_RECORDS_ID);
  for (int read = 0;; ++read) {
    d.set_param_str(fptr::PARAM_RECORDS_ID, records_id);
    // Any answer but OK ends the list. This comes before the limit check, so exactly 1000 records
    // pass and the 1001st throws.
    if (d.read_next_record() != fptr::OK) break;
    // A register holds a handful of licences; a driver that never ends the list
    // must not hold the collection forever.
    if (read == kMaxLicenceRecords) throw DriverError("the driver gives more than " +
                                                      std::to_string(kMaxLicenceRecords) + " licence records");
    unsigned number = d.get_param_int(fptr::PARAM_LICENSE_NUMBER);
    std::string name = d.get_param_str(fptr::PARAM_LICENSE_NAME);
    std::string from = d.get_param_datetime(fptr::PARAM_LICENSE_VALID_FROM).text();
    std::string until = d.get_param_datetime(fptr::PARAM_LICENSE_VALID_UNTIL).text();
    Document entry = Document::object();
    entry["name"] = name;
    entry["dateFrom"] = from;
    entry["dateUntil"] = until;
    licenses[std::to_string(number)] = entry;  // a number met again keeps its place
  }
  d.set_param_str(fptr::PARAM_RECORDS_ID, records_id);
  d.end_read_records();
  return licenses;
}

// Register and registration data.
void read_registration(Driver& d, DeviceValues& v) {
  d.set_param_int(fptr::PARAM_DATA_TYPE, fptr::DT_STATUS);
  d.query_data();
  v.modelName = d.get_param_str(fptr::PARAM_MODEL_NAME);
  // The same parameter gives the FN's serial number after the FNDT_FN_INFO query in
  // read_fn_identity, so it has to be read before another query.
  v.serialNumber = d.get_param_str(fptr::PARAM_SERIAL_NUMBER);
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_REG_INFO);
  d.fn_query_data();
  v.RNM = d.get_param_str(fptr::TAG_REGISTRATION_NUMBER);
  v.ofdName = d.get_param_str(fptr::TAG_OFD_NAME);
  v.organizationName = d.get_param_str(fptr::TAG_USER_NAME);
  v.INN = d.get_param_str(fptr::TAG_USER_INN);
  v.attribute_excise = d.get_param_bool(fptr::TAG_EXCISE_GOODS) ? "True" : "False";
  // Read last because check_param throws for this parameter on interface 10.8; the values above
  // are stored by then.
  v.attribute_marked = d.get_param_bool(fptr::PARAM_TRADE_MARKED_PRODUCTS) ? "True" : "False";
}

// The FN's serial number and execution.
void read_fn_identity(Driver& d, DeviceValues& v) {
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_FN_INFO);
  d.fn_query_data();
  v.fn_serial = d.get_param_str(fptr::PARAM_SERIAL_NUMBER);
  // Also refused by check_param on 10.8, so the serial number is read first and survives.
  v.fnExecution = d.get_param_str(fptr::PARAM_FN_EXECUTION);
}

// Registration date: the one registration, or the FN's first document after
// re-registrations.
void read_registration_date(Driver& d, DeviceValues& v) {
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_LAST_REGISTRATION);
  d.fn_query_data();
  unsigned count = d.get_param_int(fptr::PARAM_REGISTRATIONS_COUNT);
  // With a count of 1 the date of the last registration is already the wanted one. With 3,
  // document 1 is queried and its date is read instead.
  if (count != 1) {
    d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_DOCUMENT_BY_NUMBER);
    d.set_param_int(fptr::PARAM_DOCUMENT_NUMBER, 1);
    d.fn_query_data();
  }
  v.datetime_reg = d.get_param_datetime(fptr::PARAM_DATE_TIME).text();
}

// Validity, firmware, format version, licences.
void read_validity_and_versions(Driver& d, DeviceValues& v) {
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_VALIDITY);
  d.fn_query_data();
  v.dateTime_end = d.get_param_datetime(fptr::PARAM_DATE_TIME).text();
  d.set_param_int(fptr::PARAM_DATA_TYPE, fptr::DT_UNIT_VERSION);
  d.set_param_int(fptr::PARAM_UNIT_TYPE, fptr::UT_CONFIGURATION);
  d.query_data();
  v.bootVersion = d.get_param_str(fptr::PARAM_UNIT_VERSION);
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_FFD_VERSIONS);
  d.fn_query_data();
  v.ffdVersion = std::to_string(d.get_param_int(fptr::PARAM_FFD_VERSION));
  // Last of the reads, since a licence list that throws then costs none of the values above.
  v.licenses = read_licenses(d);
}

}  // namespace

std::optional<int> status_connect(Driver* handle, const std::optional<std::string>& port) {
  auto cannot = [](const logging::Failure& failed) -> std::optional<int> {
    logger_zerlin().error("Не удалось проверить статус соединения", failed);
    return std::nullopt;
  };
  if (!handle) return cannot(logging::failure(logging::FailureKind::os_error, "there is no driver handle"));
  try {
    int answer = handle->is_opened();
    if (answer == 1) {
      logger_zerlin().info("Соединение с ККТ установлено (" + none_or(port) + ")");
      return 1;
    }
    // Answers other than 1 and 0 give nullopt without a log line.
    if (answer == 0) {
      logger_zerlin().info("Соединение с ККТ разорвано (" + none_or(port) + ")");
      return 0;
    }
    return std::nullopt;
  } catch (...) {
    rethrow_if_driver_fault();
    return cannot(logging::current_failure());
  }
}

DeviceValues query_device(Driver& d, const std::optional<std::string>& port, bool fn_watch) {
  DeviceValues v;
  // A step that fails is logged; the values it read stay, the rest stay empty.
  auto step = [&](auto&& body, auto&& fallback) {
    try {
      body();
    } catch (...) {
      // A fault means the host process is gone, so the remaining steps could not get an answer
      // either.
      rethrow_if_driver_fault();
      logger_zerlin().error("Не удалось сделать запрос к ФР", logging::current_failure());
      fallback();
    }
  };
  auto no_fallback = [] {};

  // The fallback text is set on whatever ordinary failure stops the step, not only on the 10.8
  // refusal.
  step([&] { read_registration(d, v); }, [&] { v.attribute_marked = kNotSupported; });
  step([&] { read_fn_identity(d, v); }, [&] { v.fnExecution = kNotSupported; });
  step([&] { read_registration_date(d, v); }, no_fallback);
  // FN health, with the FN watch on: before the next step, which closes the connection.
  if (fn_watch) v.fn_health = read_fn_health(d);
  // The connection is closed only when all of its values were read.
  step(
      [&] {
        // A throw here skips close, and the connection stays open. Failures in the earlier steps
        // do not prevent the close.
        read_validity_and_versions(d, v);
        d.close();
        status_connect(&d, port);
      },
      no_fallback);

  logger_zerlin().info("Данные от ККТ получены");
  return v;
}

}  // namespace zerlin::collector
