/*
 * Defines the DocumentStore constructor and destructor, both defaulted.
 */
#include "store/DocumentStore.h"

DocumentStore::DocumentStore() = default;
DocumentStore::~DocumentStore() = default;
