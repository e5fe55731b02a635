#include "pca.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

namespace Tarvex_Impl {

namespace {

const double LEAST_STDEV = 1e-9;
const double LEAST_EIGENVALUE = 1e-5;

}  // namespace

Eigen::MatrixXd normalize(const Eigen::MatrixXd& data) {
    Eigen::MatrixXd z = data;
    const Eigen::Index n = data.rows();
    const double divisor = n > 1 ? static_cast<double>(n - 1) : 1.0;
    for (Eigen::Index c = 0; c < data.cols(); ++c) {
        const double mean = data.col(c).mean();
        z.col(c).array() -= mean;
        double sd = std::sqrt(z.col(c).squaredNorm() / divisor);
        if (sd < LEAST_STDEV) sd = LEAST_STDEV;
        z.col(c) /= sd;
    }
    return z;
}

std::vector<std::vector<double>> eigenMatrixToVectorOfVectors(const Eigen::MatrixXd& m) {
    std::vector<std::vector<double>> rows(static_cast<size_t>(m.rows()));
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        rows[static_cast<size_t>(r)].resize(static_cast<size_t>(m.cols()));
        for (Eigen::Index c = 0; c < m.cols(); ++c)
            rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = m(r, c);
    }
    return rows;
}

namespace {

// The components kept, in order of decreasing variance: the indices of the eigenvalues at
// least LEAST_EIGENVALUE, and those eigenvalues.
std::pair<std::vector<Eigen::Index>, std::vector<double>> kept(const Eigen::VectorXd& eigenvalues) {
    std::vector<std::pair<double, Eigen::Index>> ranked;
    for (Eigen::Index i = 0; i < eigenvalues.size(); ++i) ranked.emplace_back(eigenvalues(i), i);
    std::sort(ranked.begin(), ranked.end(), std::greater<std::pair<double, Eigen::Index>>());
    std::pair<std::vector<Eigen::Index>, std::vector<double>> result;
    for (const auto& [value, index] : ranked) {
        if (!(value >= LEAST_EIGENVALUE)) break;
        result.first.push_back(index);
        result.second.push_back(value);
    }
    return result;
}

// The unit directions of the kept components (one column each) and their variances. The
// smaller of the two square products of z is decomposed: the covariance of the columns
// (d x d) for tall data; for wide data the rows' Gram matrix (n x n), which has the same
// nonzero eigenvalues and whose eigenvector u gives the direction z^T u. So the work grows
// linearly with the number of columns.
std::pair<Eigen::MatrixXd, std::vector<double>> directions(const Eigen::MatrixXd& z,
                                                           double divisor) {
    const bool wide = z.cols() > z.rows();
    const Eigen::MatrixXd k = wide ? Eigen::MatrixXd(z * z.transpose() / divisor)
                                   : Eigen::MatrixXd(z.transpose() * z / divisor);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(k);
    const auto [indices, variances] = kept(solver.eigenvalues());
    Eigen::MatrixXd p(z.cols(), static_cast<Eigen::Index>(indices.size()));
    for (size_t t = 0; t < indices.size(); ++t) {
        const auto col = static_cast<Eigen::Index>(t);
        if (wide) {
            p.col(col) = z.transpose() * solver.eigenvectors().col(indices[t]);
            p.col(col).normalize();
        } else {
            p.col(col) = solver.eigenvectors().col(indices[t]);
        }
    }
    return {p, variances};
}

}  // namespace

template <class T>
std::pair<std::vector<std::vector<int>>, std::vector<double>> pca(
    const std::vector<std::vector<T>>& data) {
    std::pair<std::vector<std::vector<int>>, std::vector<double>> result;
    if (data.empty() || data[0].empty()) return result;
    const Eigen::Index n = static_cast<Eigen::Index>(data.size());
    const Eigen::Index d = static_cast<Eigen::Index>(data[0].size());
    Eigen::MatrixXd x(n, d);
    for (Eigen::Index r = 0; r < n; ++r) {
        const std::vector<T>& row = data[static_cast<size_t>(r)];
        if (static_cast<Eigen::Index>(row.size()) != d)
            throw std::runtime_error("All vectors in data must have the same size.");
        for (Eigen::Index c = 0; c < d; ++c) x(r, c) = static_cast<double>(row[static_cast<size_t>(c)]);
    }
    const Eigen::MatrixXd z = normalize(x);
    // A single row has no spread: its covariance is taken over a divisor of 1.
    const double divisor = n > 1 ? static_cast<double>(n - 1) : 1.0;
    const auto [p, variances] = directions(z, divisor);
    result.second = variances;
    double total = 0;
    for (double v : variances) total += v;
    for (double& share : result.second) share /= total;
    if (variances.empty()) return result;
    const Eigen::MatrixXd scores = z * p;
    std::vector<std::pair<double, int>> order(static_cast<size_t>(n));
    for (Eigen::Index t = 0; t < scores.cols(); ++t) {
        for (Eigen::Index r = 0; r < n; ++r)
            order[static_cast<size_t>(r)] = std::make_pair(scores(r, t), static_cast<int>(r));
        std::sort(order.begin(), order.end());
        std::vector<int> rows;
        rows.reserve(order.size());
        for (const auto& entry : order) rows.push_back(entry.second);
        result.first.push_back(std::move(rows));
    }
    return result;
}

template std::pair<std::vector<std::vector<int>>, std::vector<double>> pca<double>(
    const std::vector<std::vector<double>>&);
template std::pair<std::vector<std::vector<int>>, std::vector<double>> pca<long>(
    const std::vector<std::vector<long>>&);
template std::pair<std::vector<std::vector<int>>, std::vector<double>> pca<float>(
    const std::vector<std::vector<float>>&);
template std::pair<std::vector<std::vector<int>>, std::vector<double>> pca<int>(
    const std::vector<std::vector<int>>&);

}  // namespace Tarvex_Impl
