// libFuzzer entry over project files: any bytes parsed as XML and read into a project with
// the loader's storage options, then the steps that follow a load (stream ids, output links,
// chapter order). A StorageError is the expected refusal of a bad file; anything else that
// escapes, and every crash, is a finding. Built by tests/project/CMakeLists.txt with clang:
//   project_project_file_fuzzer -max_len=65536 <work folder> tests/project/fuzz/corpus_project_file
#include "project/dvd_project.h"
#include "project/xml_storage.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::XmlStorage xml("QuivandaDVD");
  if (!xml.LoadFromText(text)) return 0;
  xml.options.store_default_values = false;
  xml.options.boolean_as_string = false;
  xml.options.enumeration_as_string = false;
  qv::Tinput_titlesets project;
  try {
    xml.ReadCollection("segments", project, true);
    xml.ReadCollection("menu_typesettings", project.menu_template.TypeSettings, true);
  } catch (const qv::StorageError&) {
    return 0;
  }
  for (int i = 0; i < project.Count(); ++i) {
    qv::Tinput_titleset* ts = project.Segment(i);
    ts->fix_stream_uid();
    ts->FileSet.sync_output();
    ts->Chapters.Sort();
  }
  return 0;
}
