#include "dealdb/DealDatabase.h"

DealDatabase::DealDatabase() = default;
DealDatabase::~DealDatabase() = default;
