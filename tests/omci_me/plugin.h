// Loads a real plug-in (me_*.so from the build) into this process the way the
// daemon does, against the framework stand-in.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_journal.h"
#include "omci_host.h"
#include "omci_mib.h"
#include "run.h"

namespace metest {

struct Plugin {
  void *handle = nullptr;
  MIB_TABLE_INDEX index = 0;

  template <typename T>
  T *sym(const char *name) const {
    return reinterpret_cast<T *>(dlsym(handle, name));
  }
  MIB_DRV_CFG_FUNC drvCfg(const char *name) const {
    return reinterpret_cast<MIB_DRV_CFG_FUNC>(dlsym(handle, name));
  }
};

// dlopens build/omci_me/FILE and gives it table index `index`.
inline Plugin load(const std::string &file, MIB_TABLE_INDEX index) {
  Plugin p;
  const std::string path = gwtest::built("omci_me/" + file);
  p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(p.handle, nullptr) << dlerror();
  if (p.handle == nullptr) return p;
  p.index = index;
  auto init = reinterpret_cast<int (*)(MIB_TABLE_INDEX)>(dlsym(p.handle, "mibTable_init"));
  EXPECT_NE(init, nullptr);
  if (init != nullptr) {
    EXPECT_EQ(init(index), 0);
  }
  return p;
}

// What a plug-in's descriptor records must say.  Options and actions are the
// same for every vendor table and are checked without being listed.
struct AttrSpec {
  const char *name, *description;
  uint32_t type, length, display, access;
  uint32_t optionB = 0, optionC = 1;
};
struct Descriptors {
  const char *symbol;  // the name in gMib<symbol>TableInfo and MIB_TABLE_<SYMBOL>_INDEX
  const char *tableName, *shortName, *description;
  uint32_t classId, rowSize;
  std::vector<AttrSpec> attrs;
  const char *drvCfg, *dump, *alarm;  // exported names; alarm null: no alarm handler
};

// Checks the records plug-in p, loaded with table index `index`, registered.
inline void expectDescriptors(const Plugin &p, MIB_TABLE_INDEX index, const Descriptors &d) {
  std::string upper = d.symbol;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto *stored = p.sym<MIB_TABLE_INDEX>(("MIB_TABLE_" + upper + "_INDEX").c_str());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, index);

  const std::string prefix = "gMib" + std::string(d.symbol);
  const auto *info = p.sym<MibTableInfo>((prefix + "TableInfo").c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->tableName, d.tableName);
  EXPECT_STREQ(info->shortName, d.shortName);
  EXPECT_STREQ(info->description, d.description);
  EXPECT_EQ(info->classId, d.classId);
  EXPECT_EQ(info->tableOptionA, 0u);
  EXPECT_EQ(info->tableOptionB, 4u);
  EXPECT_EQ(info->actions, 0x300u);
  EXPECT_EQ(info->rowSize, d.rowSize);
  ASSERT_EQ(info->attrCount, d.attrs.size());
  EXPECT_EQ(info->attrs, p.sym<MibAttrInfo>((prefix + "AttrInfo").c_str()));
  for (size_t i = 0; i < d.attrs.size(); ++i) {
    const MibAttrInfo &a = info->attrs[i];
    const AttrSpec &e = d.attrs[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(a.attrName, e.name);
    EXPECT_STREQ(a.description, e.description);
    EXPECT_EQ(a.dataType, e.type);
    EXPECT_EQ(a.length, e.length);
    EXPECT_EQ(a.displayFormat, e.display);
    EXPECT_EQ(a.access, e.access);
    EXPECT_EQ(a.isIndex, i == 0 ? 1u : 0u);
    EXPECT_EQ(a.attrOptionA, 1u);
    EXPECT_EQ(a.attrOptionB, e.optionB);
    EXPECT_EQ(a.attrOptionC, e.optionC);
  }

  const auto *oper = p.sym<MibTableOper>((prefix + "TableOper").c_str());
  ASSERT_NE(oper, nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(oper->drvCfg), p.sym<void>(d.drvCfg));
  EXPECT_EQ(reinterpret_cast<void *>(oper->dumpMib), p.sym<void>(d.dump));
  EXPECT_EQ(reinterpret_cast<void *>(oper->alarmHandler),
            d.alarm != nullptr ? p.sym<void>(d.alarm) : nullptr);
  for (auto slot : {oper->reserved1, oper->reserved2, oper->reserved4, oper->reserved5,
                    oper->reserved6, oper->reserved8})
    EXPECT_EQ(slot, nullptr);
}

// Runs daemon command lines; their results, as the OLT's side sees them.
inline std::string exec(const std::string &lines) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  for (const std::string &line : gwtest::lines(lines)) (void)omci_host_exec(out, line.c_str());
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// The platform calls noted since the last look, then forgets them.
inline std::vector<std::string> calls() {
  std::vector<std::string> seen = gwtest::lines(host_journal_text());
  host_journal_clear();
  return seen;
}

}  // namespace metest
