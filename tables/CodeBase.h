#pragma once
// The engine-level table calls the stages use (0 = success unless said otherwise).
#include <string>
#include "tables/Handles.h"

int code4errFieldName(DataHandle data, int flag);   // returns the previous flag

TableHandle d4open(DataHandle data, const std::string& path);
int d4close(TableHandle t);
int d4top(TableHandle t);                 // 0 while on a record, non-zero at the end
int d4skip(TableHandle t, long n);        // 0 while on a record, non-zero at the end
int d4seek(TableHandle t, const std::string& key);  // 0 when found (prefix match)
long d4recCountDo(TableHandle t);
int d4go(TableHandle t, long recNo);      // record numbers from 1
int d4appendBlank(TableHandle t);
int d4appendStart(TableHandle t, int useMemoEntries);
int d4append(TableHandle t);
int d4delete(TableHandle t);
int d4pack(TableHandle t);

FieldHandle d4field(TableHandle t, const std::string& name);
FieldHandle d4fieldJ(TableHandle t, int j);   // j from 1
char f4type(FieldHandle f);
FieldInfo* d4fieldInfo(TableHandle t);
void u4freeDefault(FieldInfo* info);
std::string f4memoStr(FieldHandle f);     // contents of any field as text
int f4memoAssign(FieldHandle f, const std::string& text);
