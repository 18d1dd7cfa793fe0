// The two key queries and the key column each delivers: the first list is
// read from kFirstQuery, the second from kSecondQuery. The start-up check
// runs the first one too.
#pragma once

namespace arvelin::db {

inline constexpr const char* kFirstQuery = "SELECT * FROM EVERFKKVKPBUT000_GROUP_VKONTO";
inline constexpr const char* kFirstColumn = "VKONTO";
inline constexpr const char* kSecondQuery = "SELECT * FROM ERDK_VAL_VKONT_GROUP_VKONT";
inline constexpr const char* kSecondColumn = "VKONT";

}  // namespace arvelin::db
