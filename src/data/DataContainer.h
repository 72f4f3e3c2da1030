/*
 * Joins the DataSource and DataSink interfaces so one object both reads and writes.
 */
#pragma once

#include "data/DataSink.h"
#include "data/DataSource.h"

namespace data {

class DataContainer : public DataSource, public DataSink {};

} // namespace data
