/*
 * Gives C++ types to the driver's C entry points and names the numeric ids that travel through
 * them. Work goes through one handle: parameters are set on it, a query or record step runs, and
 * the answers are read back from the same handle. DriverLibrary casts the addresses it finds by
 * name to these types, so nothing checks a signature or a value here against the real library: a
 * wrong one still compiles and shows only at run time.
 */
#pragma once
// The cash-register driver's C interface (fptr10): our own declarations of the
// functions we call and of the constants we use. Resolved at run time (fptr.cpp).
#include <cstddef>

namespace zerlin::collector::fptr {

extern "C" {
using create_fn = int (*)(void** handle);
using destroy_fn = void (*)(void** handle);
using get_version_string_fn = const char* (*)();
using set_settings_fn = int (*)(void* handle, const wchar_t* json);
using handle_fn = int (*)(void* handle);  // apply_single_settings, open, close, is_opened, queries, records
using set_param_int_fn = void (*)(void* handle, int param_id, unsigned int value);
using set_param_str_fn = void (*)(void* handle, int param_id, const wchar_t* value);
using get_param_str_fn = int (*)(void* handle, int param_id, wchar_t* buf, int buf_size);
using get_param_int_fn = unsigned int (*)(void* handle, int param_id);
using get_param_bool_fn = int (*)(void* handle, int param_id);
using get_param_datetime_fn = void (*)(void* handle, int param_id, int* year, int* month, int* day, int* hour,
                                       int* minute, int* second);
}

// Compare only results that are statuses with this. get_param_str answers with the size its text
// needs, and get_param_bool with a truth value.
inline constexpr int OK = 0;

// Parameters.
inline constexpr int PARAM_SERIAL_NUMBER = 65559;
// Chooses what the next query_data fetches, so it is set before that call; PARAM_FN_DATA_TYPE does
// the same for fn_query_data.
inline constexpr int PARAM_DATA_TYPE = 65587;
inline constexpr int PARAM_DATE_TIME = 65590;
inline constexpr int PARAM_DOCUMENT_NUMBER = 65598;
inline constexpr int PARAM_MODEL_NAME = 65603;
inline constexpr int PARAM_UNIT_VERSION = 65604;
inline constexpr int PARAM_UNIT_TYPE = 65609;
inline constexpr int PARAM_LICENSE_NUMBER = 65610;
inline constexpr int PARAM_FN_DATA_TYPE = 65622;
inline constexpr int PARAM_FFD_VERSION = 65629;
inline constexpr int PARAM_REGISTRATIONS_COUNT = 65638;
inline constexpr int PARAM_RECORDS_TYPE = 65668;
inline constexpr int PARAM_RECORDS_ID = 65764;
inline constexpr int PARAM_LICENSE_NAME = 65821;
inline constexpr int PARAM_LICENSE_VALID_FROM = 65824;
inline constexpr int PARAM_LICENSE_VALID_UNTIL = 65825;
// FN health (both generations).
inline constexpr int PARAM_DOCUMENTS_COUNT = 65625;
inline constexpr int PARAM_REGISTRATIONS_REMAIN = 65637;
inline constexpr int PARAM_FN_NEED_REPLACEMENT = 65686;
inline constexpr int PARAM_FN_RESOURCE_EXHAUSTED = 65687;
inline constexpr int PARAM_FN_MEMORY_OVERFLOW = 65688;
inline constexpr int PARAM_FN_OFD_TIMEOUT = 65689;
inline constexpr int PARAM_FN_CRITICAL_ERROR = 65690;
inline constexpr int PARAM_FN_FLAGS = 65720;
// Known to interface generation 10.9 only.
inline constexpr int PARAM_TRADE_MARKED_PRODUCTS = 65855;
inline constexpr int PARAM_FN_EXECUTION = 65874;

// Fiscal-data tags, passed as parameter ids.
inline constexpr int TAG_USER_INN = 1018;
inline constexpr int TAG_REGISTRATION_NUMBER = 1037;
inline constexpr int TAG_OFD_NAME = 1046;
inline constexpr int TAG_USER_NAME = 1048;
inline constexpr int TAG_EXCISE_GOODS = 1207;

// Data types and selectors.
inline constexpr unsigned DT_STATUS = 0;
inline constexpr unsigned DT_UNIT_VERSION = 2;
inline constexpr unsigned UT_CONFIGURATION = 1;
inline constexpr unsigned FNDT_OFD_EXCHANGE_STATUS = 1;
inline constexpr unsigned FNDT_FN_INFO = 2;
inline constexpr unsigned FNDT_LAST_REGISTRATION = 3;
inline constexpr unsigned FNDT_FFD_VERSIONS = 7;
inline constexpr unsigned FNDT_VALIDITY = 8;
inline constexpr unsigned FNDT_REG_INFO = 9;
inline constexpr unsigned FNDT_DOCUMENT_BY_NUMBER = 13;
inline constexpr unsigned RT_LICENSES = 4;

// Settings values.
inline constexpr int MODEL_ATOL_AUTO = 500;
inline constexpr int PORT_COM = 0;
inline constexpr int PORT_USB = 1;
inline constexpr int PORT_TCPIP = 2;
// LIBFPTR_PORT_BR_<rate>: the value is the rate itself.
inline constexpr int PORT_BAUD_RATES[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

}  // namespace zerlin::collector::fptr
