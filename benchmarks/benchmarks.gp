# Chart of docs/benchmarks.png: ns per entry against map size for the three
# JSON writers. benchmarks/run sets datafile and outfile.
set terminal pngcairo size 960,600 font "DejaVu Sans,11"
set output outfile
set title "Capability map to JSON text: time per entry"
set xlabel "entries in the map"
set ylabel "ns per entry (lower is better)"
set logscale x 10
set logscale y 2
set format x "10^{%L}"
set xrange [500:2000000]
set yrange [100:8000]
set ytics (100, 200, 400, 800, 1600, 3200, 6400)
set grid xtics ytics mytics lc rgb "#dddddd"
set key outside right top vertical box spacing 1.3
set style line 1 lc rgb "#1f77b4" lw 2.5 pt 7 ps 1.2
set style line 2 lc rgb "#d62728" lw 2.5 pt 5 ps 1.2
set style line 3 lc rgb "#2ca02c" lw 2.5 pt 9 ps 1.4
set style line 4 lc rgb "#1f77b4" lw 1.5 dt 2 pt 6 ps 1.2
set style line 5 lc rgb "#d62728" lw 1.5 dt 2 pt 4 ps 1.2
set style line 6 lc rgb "#2ca02c" lw 1.5 dt 2 pt 8 ps 1.4
plot datafile using 1:2 with linespoints ls 1 title "libCapability", \
     ''       using 1:3 with linespoints ls 2 title "QJsonDocument", \
     ''       using 1:4 with linespoints ls 3 title "RapidJSON", \
     ''       using 1:5 with linespoints ls 4 title "libCapability, shuffled heap", \
     ''       using 1:6 with linespoints ls 5 title "QJsonDocument, shuffled heap", \
     ''       using 1:7 with linespoints ls 6 title "RapidJSON, shuffled heap"
