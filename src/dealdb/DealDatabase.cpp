#include "dealdb/DealDatabase.h"

DealDatabase::DealDatabase() = default;
DealDatabase::~DealDatabase() { m_rawKey.fill('\0'); }
