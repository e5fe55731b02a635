// The solution file, the start solution of the next solve, the KPI report and the counts of
// decisions and constraints.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "envImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

// The file holds one double per decision in decision order, nothing else.
void Env::writeSolution(char* fileName) {
    Utilities::TraceLine(std::cout) << "writing assignment\n";
    if (variables.empty()) return;
    std::vector<double> values;
    values.reserve(variables.size());
    for (VariableTerm* v : variables) {
        TARVEX_ASSERT(!v->getValue().isUndefined());
        values.push_back(v->get());
    }
    if (!Utilities::saveArray(values.data(), values.size(), fileName, std::ios::trunc))
        throw std::runtime_error(std::string("Error writing solution file ") + fileName +
                                 "! The file could not be written.\n");
}

// A failed or short read leaves no start solution pending: the next solve must never start
// from an array that is only partly filled.
void Env::initSolution(char* fileName) {
    Utilities::TraceLine(std::cout) << "reading initial solution\n";
    delete[] initialAssignment;
    initialAssignment = new double[variables.size()];
    initialAssignmentLength = variables.size();
    Utilities::TraceLine(std::cout) << "READING INITIAL FROM " << fileName << "\n";
    if (Utilities::loadArray(initialAssignment, variables.size(), fileName)) {
        initialAssigned = false;
        return;
    }
    Utilities::TraceLine(std::cout) << "could not read initial solution!\n";
    delete[] initialAssignment;
    initialAssignment = nullptr;
    initialAssigned = true;
}

void Env::setReport(double interval, std::vector<TermWrapper*> terms,
                    std::vector<std::string> names) {
    reportNames = names;
    reportTerms = terms;
    reportInterval = interval;
}

std::vector<double> Env::getReport() {
    std::vector<double> kpi;
    kpi.reserve(reportTerms.size());
    for (TermWrapper* t : reportTerms) {
        TARVEX_ASSERT(t->isDeterministic());
        kpi.push_back(t->getValue());
    }
    return kpi;
}

// Four KPIs per line; every line ends with "; " before its break.
void Env::reportKPIs(std::vector<double> kpi) {
    TARVEX_ASSERT(kpi.size() == reportNames.size());
    if (kpi.empty()) return;
    Utilities::TraceLine line(std::cout);
    line << "\t";
    for (size_t i = 0; i < kpi.size(); ++i) {
        if (i > 0 && i % 4 == 0) line << "\n\t";
        line << reportNames[i] << " = ";
        line.fixed(kpi[i]) << "; ";
    }
    line << "\n";
    line.flush();
}

int Env::getNumberVariables() { return static_cast<int>(variables.size()); }

int Env::getNumberConstraints() { return static_cast<int>(constraints.size()); }

}  // namespace Tarvex_Impl
