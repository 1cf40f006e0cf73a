#pragma once
// The record of the running product that the update checker works on.
#include <string>

namespace qv {

struct TProductInfo
{
  std::string display_name;      // shown in messages and balloons
  std::string registry_key_name; // key under "Software\Qel"
  int major_version = 0;
  std::string version_list_file; // the published list of versions, newest first
  std::string update_address;    // the update service's web folder; empty when there is none
  std::string product_page;      // the maker's page of its products
  std::string download_page;     // where the product is downloaded
};

inline TProductInfo QuivandaProduct()
{
  return {"QuivandaDVD 4",
          "QuivandaDVD",
          4,
          "quivanda4.htm",
          "", // no update service yet: checks need an address stored for the product
          "https://www.qel-software.example/products.php",
          "https://www.qel-software.example/download/quivandadvd4.php"};
}

} // namespace qv
